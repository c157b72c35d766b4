/*
 * A live media source with a single stream, fed by a producer through a LiveFeed. The producer's
 * deliver calls reach LiveStream, which queues each sample as MEMediaSample when the session owes
 * a request. When none is owed, it holds samples up to a backlog limit and drops and counts any
 * beyond that. Media type changes become MEStreamFormatChanged events and wait behind held
 * samples, so samples and types stay in order. LiveSourceImpl turns the session's Start, Stop and
 * Shutdown into stream start, stop and shutdown. Its end() cuts the feed, after which deliveries
 * are only counted as drops. The feed's mutex guards its stream pointer, and the stream's mutex
 * guards request counts and the backlog.
 */
#include "multimedia/nodes/livesource.h"

#include "com/comobject.h"
#include "multimedia/baseeventgenerator.h"

#include <QLoggingCategory>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <vector>

Q_LOGGING_CATEGORY(lcLiveSource, "Multimedia.LiveSource")

namespace nyx::multimedia {

class LiveStream : public EventGeneratorOf<com::ComObject<IMFMediaStream>>
{
public:
    // A backlog of 0 is raised to 1, so at least one unrequested sample can be held.
    LiveStream(IMFMediaSource *source, IMFStreamDescriptor *descriptor, std::size_t backlog)
        : m_source(source), m_descriptor(descriptor), m_backlogLimit(qMax<std::size_t>(1, backlog))
    {
    }
    ~LiveStream() override { shutdownEvents(); }
    using EventGeneratorOf::eventsResult;

    HRESULT GetMediaSource(IMFMediaSource **source) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!m_source)
            return MF_E_SHUTDOWN;
        // m_source is an uncounted raw pointer, so it is wrapped here to hand the caller a counted
        // copy.
        return CComPtr<IMFMediaSource>(m_source).CopyTo(source);
    }
    HRESULT GetStreamDescriptor(IMFStreamDescriptor **descriptor) override
    {
        return m_descriptor.CopyTo(descriptor);
    }
    // Each request either takes the oldest held sample or, when nothing is held, is counted as
    // owed to the producer. Type entries queued ahead of that sample are announced first. Example:
    // with backlog [s1, T, s2], the first request yields s1. The second pops T, announces it, then
    // queues s2.
    HRESULT RequestSample(IUnknown *) override
    {
        CComPtr<IMFSample> waiting;
        std::vector<CComPtr<IMFMediaType>> types;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            if (!m_source)
                return MF_E_SHUTDOWN;
            if (!m_started)
                return MF_E_INVALIDREQUEST;
            // Leading entries with no sample are type changes that belong before the next sample.
            while (!m_backlog.empty() && !m_backlog.front().sample) {
                types.push_back(m_backlog.front().type);
                m_backlog.pop_front();
            }
            if (!m_backlog.empty()) {
                waiting = m_backlog.front().sample;
                m_backlog.pop_front();
                // Clearing the flag once the backlog drains lets the next overflow warn again.
                if (m_backlog.empty())
                    m_overflowing = false;
            } else {
                // Bounded: a live stream never owes more than a few samples.
                m_requests = qMin(m_requests + 1, 8);
                // Wakes producers blocked in waitForRequest now that a request is owed.
                m_requested.notify_all();
            }
        }
        // Outside the lock: the queue may call back into the stream.
        for (const auto &type : types)
            announce(type);
        // Types go out before the sample, so it arrives under its own media type.
        return waiting ? queueObjectEvent(MEMediaSample, waiting) : S_OK;
    }

    // position is the presentation time the run begins at, and steadyStart is the steady-clock
    // reading that matches it. Samples delivered with a steady time are restamped relative to this
    // pair.
    void start(qint64 position, qint64 steadyStart)
    {
        CComPtr<IMFMediaType> type;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_started = true;
            // Requests owed in an earlier run are not carried into this one.
            m_requests = 0;
            // Held samples of the old run are dropped, but their newest type is still announced so
            // the session knows the current type.
            type = clearBacklog();
            m_overflowing = false;
            m_position = position;
            m_steadyStart = steadyStart;
        }
        announce(type);
    }
    void stop()
    {
        CComPtr<IMFMediaType> type;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_started = false;
            m_requests = 0;
            type = clearBacklog();
            // Lets a waiter from the run that just ended see that its run is over.
            ++m_stops;
        }
        announce(type);
        // A producer waiting for a request of the run that ended waits no longer.
        m_requested.notify_all();
    }
    // Clearing m_source makes GetMediaSource and RequestSample return MF_E_SHUTDOWN, and wakes
    // waiters, which then return false.
    void shutdown()
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_started = false;
            m_source = nullptr;
            m_backlog.clear();
        }
        m_requested.notify_all();
        shutdownEvents();
    }
    // steadyTime < 0: the sample keeps its own time.
    bool deliver(IMFSample *sample, qint64 steadyTime)
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            // A stamped sample from before this run's start is dropped rather than given a time
            // before position.
            if (!m_started || (steadyTime >= 0 && steadyTime < m_steadyStart)) {
                ++m_dropped;
                return false;
            }
            if (steadyTime >= 0)
                sample->SetSampleTime(m_position + (steadyTime - m_steadyStart));
            if (m_requests == 0) {
                // A consumer held up for a moment (an encoder or the archive on a busy machine) gets
                // the samples it has not asked for yet when it asks, as a capture board's buffer
                // would hold them; only a consumer the whole backlog behind loses samples.
                if (m_backlog.size() >= m_backlogLimit) {
                    ++m_dropped;
                    if (!m_overflowing)
                        qCWarning(lcLiveSource,
                                  "Live source: %d samples wait for a consumer that asks "
                                  "for none, dropping samples until it catches up",
                                  int(m_backlogLimit));
                    m_overflowing = true;
                    return false;
                }
                // Held with no type; RequestSample hands it out later.
                m_backlog.push_back({sample, nullptr});
                return true;
            }
            // One owed request is used up; the sample is queued after the lock is released.
            --m_requests;
        }
        return SUCCEEDED(queueObjectEvent(MEMediaSample, sample));
    }
    // Copies the type so that later changes by the caller do not reach the stream, then makes the
    // copy current on the descriptor. A null type or a failed copy is ignored.
    void changeMediaType(IMFMediaType *type)
    {
        CComPtr<IMFMediaType> copy;
        if (!type || FAILED(MFCreateMediaType(&copy)) || FAILED(type->CopyAllItems(copy)))
            return;
        CComPtr<IMFMediaTypeHandler> handler;
        if (SUCCEEDED(m_descriptor->GetMediaTypeHandler(&handler)))
            handler->SetCurrentMediaType(copy);
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            // With samples held, the new type waits behind them, so they are still announced under
            // the old type.
            if (!m_backlog.empty()) {
                m_backlog.push_back({nullptr, copy});
                return;
            }
        }
        announce(copy);
    }
    qint64 dropped() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_dropped;
    }
    // whileStarted: a stream not started ends the wait (a producer of a run that has ended).
    bool waitForRequest(int timeoutMs, bool whileStarted) const
    {
        // The stop count is taken before waiting, so a stop during the wait ends it. The predicate
        // also ends the wait on shutdown or, with whileStarted, when not started. The final check
        // returns true only if a request is owed within the same run. Without whileStarted, a
        // stream not yet started waits until a start plus a request, or until the timeout.
        std::unique_lock<std::mutex> lock(m_mutex);
        const quint64 stops = m_stops;
        return m_requested.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                                    [this, stops, whileStarted] {
                                        return !m_source || m_stops != stops ||
                                               (whileStarted && !m_started) || (m_started && m_requests > 0);
                                    }) &&
               m_source && m_stops == stops && m_started && m_requests > 0;
    }

private:
    // A held sample, or (without one) a new type for the samples after it.
    struct Held
    {
        CComPtr<IMFSample> sample;
        CComPtr<IMFMediaType> type;
    };

    // Under m_mutex: lets the held samples go; the newest type among them still has to be announced.
    CComPtr<IMFMediaType> clearBacklog()
    {
        // Later type entries replace earlier ones, so only the newest is returned.
        CComPtr<IMFMediaType> type;
        for (const Held &held : m_backlog)
            if (!held.sample)
                type = held.type;
        m_backlog.clear();
        return type;
    }
    void announce(IMFMediaType *type)
    {
        if (type)
            queueObjectEvent(MEStreamFormatChanged, type);
    }

    mutable std::mutex m_mutex;
    mutable std::condition_variable m_requested;
    IMFMediaSource *m_source; // not counted: the source owns the stream
    CComPtr<IMFStreamDescriptor> m_descriptor;
    bool m_started = false;
    // Requests owed to the producer, capped at 8 by RequestSample.
    int m_requests = 0;
    const std::size_t m_backlogLimit;
    std::deque<Held> m_backlog;
    // Limits the overflow warning to one per episode of dropping.
    bool m_overflowing = false;
    qint64 m_position = 0;
    qint64 m_steadyStart = 0;
    qint64 m_dropped = 0;
    // Counts stops, so that waitForRequest can tell runs apart.
    quint64 m_stops = 0;
};

class LiveSourceImpl : public EventGeneratorOf<com::ComObject<IMFMediaSource>>
{
public:
    LiveSourceImpl(IMFMediaType *type, LiveSourceCallbacks callbacks, std::size_t backlog)
        : m_callbacks(std::move(callbacks)), m_feed(std::make_shared<LiveFeed>())
    {
        IMFMediaType *types[] = {type};
        CComPtr<IMFStreamDescriptor> descriptor;
        // Any failure is kept in m_made and construction stops early, leaving m_stream null.
        // createLiveSource then checks made() and discards the object.
        m_made = eventsResult();
        if (SUCCEEDED(m_made))
            m_made = MFCreateStreamDescriptor(0, 1, types, &descriptor);
        if (FAILED(m_made))
            return;
        CComPtr<IMFMediaTypeHandler> handler;
        if (SUCCEEDED(descriptor->GetMediaTypeHandler(&handler)))
            handler->SetCurrentMediaType(type);
        IMFStreamDescriptor *descriptors[] = {descriptor};
        m_made = MFCreatePresentationDescriptor(1, descriptors, &m_descriptor);
        if (FAILED(m_made))
            return;
        // The single stream is selected, so the session reads it from the descriptor.
        m_descriptor->SelectStream(0);
        // The stream gets an uncounted this pointer; the source holds the stream's reference.
        m_stream.Attach(new LiveStream(this, descriptor, backlog));
        m_made = m_stream->eventsResult();
        m_feed->m_stream = m_stream;
    }
    ~LiveSourceImpl() override
    {
        // Cuts the feed even when Shutdown was never called.
        end();
        shutdownEvents();
    }
    // Whether the source and its stream could be made (their event queues and descriptors).
    HRESULT made() const { return m_made; }

    // The live flag is written even after shutdown, alongside MF_E_SHUTDOWN.
    HRESULT GetCharacteristics(DWORD *characteristics) override
    {
        if (!characteristics)
            return E_POINTER;
        *characteristics = MFMEDIASOURCE_IS_LIVE;
        return m_shutdown ? MF_E_SHUTDOWN : S_OK;
    }
    HRESULT CreatePresentationDescriptor(IMFPresentationDescriptor **descriptor) override
    {
        if (m_shutdown)
            return MF_E_SHUTDOWN;
        return m_descriptor->Clone(descriptor);
    }
    HRESULT Start(IMFPresentationDescriptor *, const GUID *, const PROPVARIANT *position) override
    {
        if (m_shutdown)
            return MF_E_SHUTDOWN;
        // A position not given as VT_I8 starts the run at 0.
        const qint64 start = position && position->vt == VT_I8 ? position->hVal.QuadPart : 0;
        m_stream->start(start, MFGetSystemTime());
        // The first start announces the stream, a later one updates it.
        queueObjectEvent(m_announced ? MEUpdatedStream : MENewStream,
                         static_cast<IMFMediaStream *>(m_stream));
        m_announced = true;
        queueEvent(MESourceStarted);
        m_stream->QueueEvent(MEStreamStarted, GUID_NULL, S_OK, nullptr);
        // The producer is told only after the start events are queued.
        if (m_callbacks.started)
            m_callbacks.started();
        return S_OK;
    }
    HRESULT Stop() override
    {
        if (m_shutdown)
            return MF_E_SHUTDOWN;
        if (m_callbacks.stopped)
            m_callbacks.stopped();
        m_stream->stop();
        m_stream->QueueEvent(MEStreamStopped, GUID_NULL, S_OK, nullptr);
        return queueEvent(MESourceStopped);
    }
    HRESULT Pause() override { return MF_E_INVALID_STATE_TRANSITION; } // a live source cannot pause
    HRESULT Shutdown() override
    {
        // The exchange lets only the first Shutdown run; any later call returns MF_E_SHUTDOWN.
        if (m_shutdown.exchange(true))
            return MF_E_SHUTDOWN;
        // The feed is cut before the stream shuts down, so no delivery reaches a stream being shut
        // down.
        end();
        m_stream->shutdown();
        return shutdownEvents();
    }

    std::shared_ptr<LiveFeed> feed() const { return m_feed; }

protected:
    void *queryExtraInterface(REFIID riid) override
    {
        // Only the event generator interface is added beyond the base's.
        return riid == IID_IMFMediaEventGenerator ? static_cast<IMFMediaEventGenerator *>(this) : nullptr;
    }

private:
    // Stops the producer and cuts the feed: after this no sample reaches the stream.
    void end()
    {
        if (m_callbacks.stopped)
            m_callbacks.stopped();
        // The stream's drop count is carried into the feed, so dropped() keeps counting after the
        // cut. A second end(), from the destructor after Shutdown, finds no stream and keeps the
        // count.
        std::lock_guard<std::mutex> lock(m_feed->m_mutex);
        if (m_feed->m_stream)
            m_feed->m_droppedAfterEnd = m_feed->m_stream->dropped();
        m_feed->m_stream = nullptr;
    }

    LiveSourceCallbacks m_callbacks;
    HRESULT m_made = S_OK;
    CComPtr<IMFPresentationDescriptor> m_descriptor;
    CComPtr<LiveStream> m_stream;
    std::shared_ptr<LiveFeed> m_feed;
    bool m_announced = false;
    std::atomic<bool> m_shutdown{false};
};

bool LiveFeed::deliver(IMFSample *sample, qint64 steadyTime)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // A null sample is counted as dropped as well.
    if (!m_stream || !sample) {
        ++m_droppedAfterEnd;
        return false;
    }
    return m_stream->deliver(sample, steadyTime);
}

bool LiveFeed::deliverStamped(IMFSample *sample)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_stream || !sample) {
        ++m_droppedAfterEnd;
        return false;
    }
    // -1 tells the stream to keep the sample's own time.
    return m_stream->deliver(sample, -1);
}

bool LiveFeed::waitForRequest(int timeoutMs) const
{
    // The pointer is copied out so that the wait does not hold the feed lock, which deliver and
    // end need.
    LiveStream *stream = nullptr;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        stream = m_stream;
    }
    // The stream outlives this wait: end() joins the producer before it cuts the feed.
    return stream && stream->waitForRequest(timeoutMs, false);
}

bool LiveFeed::waitForRequestWhileStarted(int timeoutMs) const
{
    LiveStream *stream = nullptr;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        stream = m_stream;
    }
    return stream && stream->waitForRequest(timeoutMs, true);
}

void LiveFeed::changeMediaType(IMFMediaType *type)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_stream)
        m_stream->changeMediaType(type);
}

// End of stream is queued straight on the stream's event queue.
void LiveFeed::endOfStream()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_stream)
        m_stream->QueueEvent(MEEndOfStream, GUID_NULL, S_OK, nullptr);
}

qint64 LiveFeed::dropped() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // Once the feed is cut, drops are counted by the feed itself.
    return m_stream ? m_stream->dropped() : m_droppedAfterEnd;
}

// Returns empty parts for a null type or a source whose construction failed. Otherwise the parts
// carry the shared feed and the source.
LiveSourceParts createLiveSource(IMFMediaType *type, LiveSourceCallbacks callbacks, std::size_t backlog)
{
    LiveSourceParts parts;
    if (!type)
        return parts;
    CComPtr<LiveSourceImpl> impl;
    impl.Attach(new LiveSourceImpl(type, std::move(callbacks), backlog));
    if (FAILED(impl->made())) {
        qCWarning(lcLiveSource) << "Live source: cannot be made:" << Qt::hex << quint32(impl->made());
        return parts;
    }
    parts.feed = impl->feed();
    parts.source = impl.p;
    return parts;
}

} // namespace nyx::multimedia
