/*
 * Provides the common read and seek machinery of rewind archive streams. SeekToPosition places
 * m_position just before the chosen frame and rebuilds the history around it. produce wraps a
 * derived stream's fill callback with logging and pass-over handling, then runs runReadLoop.
 * runReadLoop finds the next frame in a time window, detects gaps and the end, has the frame
 * filled and delivered, then steps over skipped frames. The end may be delivered after the last
 * sample through m_endPending. The reader is dropped on the stream's serial queue so it goes after
 * any work already queued there.
 */
#include "rewindsourcestreambase.h"

#include "rewindsourcelogging.h"

#include "archivechannel.h"
#include "multimedia/comexception.h"
#include "multimedia/hnstime.h"
#include "playbacktuning.h"
#include "win32/debugoutput.h"
#include "win32/filetime.h"

#include <QDateTime>
#include <cstdio>
#include <limits>

namespace {
constexpr DWORD kModeAtOrAfter = 1;
constexpr DWORD kModeAtOrBefore = 2;
constexpr DWORD kModeContaining = 3;

std::shared_ptr<nyx::ISampleRequestManager> makeRequestManager(nyx::ISourceStream *stream,
                                                               const nyx::MFMessageQueue *queue)
{
    // Without a queue of the source's the stream gets a serial queue of its own, shared by the
    // request manager and the stream's own work items.
    return nyx::createSampleRequestManager(stream, queue, nullptr);
}
} // namespace

// m_endCheck stays off when from equals to, so no end is checked until SetEndTime sets one.
CRewindSourceStreamBase::CRewindSourceStreamBase(nyx::ISource *source, IArchiveReader *reader, qint64 from,
                                                 qint64 to, const nyx::MFMessageQueue *queue)
    : CBaseSourceStream(source, 0, makeRequestManager(this, queue)), m_reader(reader),
      m_samplePool(nyx::createFlexibleSamplePool(
          source, [this]() { NotifyRequestManager(); }, 5)),
      m_startTime(from), m_endTime(to), m_position(from), m_requestedPosition(from),
      m_queue(requestManager()->queue()), m_history(2, 32, from, to), m_endCheck(to != from)
{
    m_quality = 0.0f;
    m_rate = 1.0f;
    SeekToPosition(from); // the key-frame filter is not known yet: any frame will do
    // The seek above ran with quality 0, and the configured default quality applies only from here
    // on.
    m_quality = PlaybackTuning::current().DefQuality;
}

CRewindSourceStreamBase::~CRewindSourceStreamBase()
{
    // No sample request is served and no pool callback runs once the members start to go.
    if (requestManager())
        requestManager()->Shutdown();
    m_samplePool.reset();
}

HRESULT CRewindSourceStreamBase::Start(const PROPVARIANT &start)
{
    if (start.vt == VT_I8) {
        // A VT_I8 start is an offset from the stream's start time, added with saturation. Any
        // other start keeps the current position.
        const HRESULT hr = SeekToPosition(addTime(m_startTime, start.hVal.QuadPart));
        if (FAILED(hr))
            return hr;
        // A new start cancels an end that was waiting for a delivery.
        m_endPending = false;
    }
    return CBaseSourceStream::Start(start);
}

HRESULT CRewindSourceStreamBase::Initialize()
{
    return CBaseSourceStream::Initialize();
}

HRESULT CRewindSourceStreamBase::GetDuration(UINT64 *duration)
{
    if (!duration)
        return E_POINTER;
    *duration = static_cast<UINT64>(m_endTime - m_startTime);
    return S_OK;
}

HRESULT CRewindSourceStreamBase::SetRate(float rate)
{
    m_rate = rate;
    return CBaseSourceStream::SetRate(rate);
}

HRESULT CRewindSourceStreamBase::Shutdown()
{
    const HRESULT hr = CBaseSourceStream::Shutdown();
    releaseReader();
    return hr;
}

void CRewindSourceStreamBase::Disable()
{
    CBaseSourceStream::Disable();
    releaseReader();
}

void CRewindSourceStreamBase::releaseReader()
{
    // On the stream's queue, after the seek or read under way there; a seek or read queued later
    // finds no reader. Whoever still holds the stream (the session's last routes, a view's frame)
    // keeps no archive segment with it.
    CComPtr<IMFMediaStream> keep(this);
    // keep holds a reference until the item has run, so the stream cannot be destroyed before the
    // reader is released.
    m_queue.push([keep, this]() {
        m_reader.Release();
        return S_OK;
    });
}

HRESULT CRewindSourceStreamBase::ReadStreamProperties(IArchiveStream *stream)
{
    if (!stream)
        return E_POINTER;
    DWORD id = 0;
    const HRESULT hr = findOrCreateChannel(stream, QStringLiteral("KeyFrame"), true, &id);
    if (FAILED(hr))
        return hr;
    // Later key-frame-filtered searches pass this channel id, and SeekToPosition uses it to land
    // on a key frame.
    m_keyFrameChannel = id;
    return S_OK;
}

void CRewindSourceStreamBase::SetQuality(double quality)
{
    m_quality = static_cast<float>(quality);
    char text[128];
    std::snprintf(text, sizeof text, "CRewindSourceStreamBase[0x%X]::SetQuality %.3f",
                  static_cast<unsigned>(reinterpret_cast<quintptr>(this)),
                  static_cast<double>(m_quality.load()));
    qCInfo(lcRewindSourceMF).noquote() << text;
}

HRESULT CRewindSourceStreamBase::PostEndTime(qint64 time)
{
    CComPtr<IMFMediaStream> keep(this);
    // The end time changes on the stream's queue, in order with the reads, and keep keeps the
    // stream alive until then.
    return m_queue.push([keep, this, time]() { return SetEndTime(time); });
}

HRESULT CRewindSourceStreamBase::SetEndTime(qint64 time)
{
    m_endTime = time;
    m_endCheck = true;
    // The history bounds follow the new end, and the current position is checked against it at
    // once.
    m_history.setBounds(m_startTime, time);
    CheckEndOfStream(m_position);
    return S_OK;
}

// Returns 1 when no end is checked and 0 otherwise. The end of stream is raised only when time is
// past m_endTime, which itself still counts as inside.
int CRewindSourceStreamBase::CheckEndOfStream(qint64 time)
{
    if (!m_endCheck)
        return 1;
    if (time <= m_endTime)
        return 0;
    OutputDebugStringA("\n!!! RewindSource end of stream !!!\n\n");
    qCInfo(lcRewindSourceMF).noquote() << "\n!!! RewindSource end of stream " +
                                              HnsTime(time - m_startTime).toReadableString() + ">" +
                                              HnsTime(m_endTime - m_startTime).toReadableString() + " !!!\n";
    NotifyEndOfStream();
    return 0;
}

HRESULT CRewindSourceStreamBase::NotifyRequestManager()
{
    if (!requestManager())
        return E_POINTER;
    requestManager()->ServeRequests();
    return S_OK;
}

HRESULT CRewindSourceStreamBase::SeekToPosition(qint64 time)
{
    m_requestedPosition = time;
    if (!m_reader)
        return MF_E_SHUTDOWN;
    LONGLONG found = 0;
    // The key frame at or before the time is preferred; only when none exists is the first one
    // after it taken. S_FALSE is treated as a miss, which is why the error path maps a non-failing
    // code to E_UNEXPECTED.
    HRESULT hr =
        m_reader->FindFrame(time, kModeAtOrBefore, &found, nullptr, nullptr, nullptr, m_keyFrameChannel);
    if (hr != S_OK)
        hr = m_reader->FindFrame(time, kModeAtOrAfter, &found, nullptr, nullptr, nullptr, m_keyFrameChannel);
    if (hr != S_OK) {
        char text[256];
        std::snprintf(text, sizeof text,
                      "+-+ CRewindSourceStreamBase::SeekToPosition #1 to time:%s ERROR=0x%X/%d.\n",
                      FormatFileTime(time), static_cast<unsigned>(hr), static_cast<int>(hr));
        qCDebug(lcRewindSourceMF).noquote() << text;
        OutputDebugStringA(text);
        return FAILED(hr) ? hr : E_UNEXPECTED;
    }
    // The position sits one unit before the frame, so the next read, which searches from
    // m_position + 1, delivers that frame itself. A key frame at 1000 gives a position of 999.
    m_position = found - 1;

    m_history.clear();
    LONGLONG centre = 0;
    // The history is rebuilt around the frame containing the time, without a key-frame filter: up
    // to backLimit frames before it, then the frame itself, then at most two after it.
    if (m_reader->FindFrame(time, kModeContaining, &centre, nullptr, nullptr, nullptr, 0) != S_OK)
        return E_FAIL;
    qint64 at = centre - 1;
    for (int i = 0; i < m_history.backLimit(); ++i) {
        LONGLONG f = 0;
        if (m_reader->FindFrame(at, kModeAtOrBefore, &f, nullptr, nullptr, nullptr, 0) == S_OK) {
            m_history.pushFront({HnsTime(f - m_startTime), HnsTime(f)});
            at = f - 1;
        }
    }
    m_history.pushBack({HnsTime(centre - m_startTime), HnsTime(centre)});
    const int forward = std::min(m_history.forwardLimit(), 2);
    at = addTime(centre, 1);
    for (int i = 0; i < forward; ++i) {
        LONGLONG f = 0;
        if (m_reader->FindFrame(at, kModeAtOrAfter, &f, nullptr, nullptr, nullptr, 0) == S_OK) {
            m_history.pushBack({HnsTime(f - m_startTime), HnsTime(f)});
            at = addTime(f, 1);
        }
    }
    return S_OK;
}

qint64 CRewindSourceStreamBase::addTime(qint64 time, qint64 delta)
{
    qint64 sum = 0;
    // The add saturates on overflow: max plus 1 stays max, and min minus 1 stays min.
    if (!__builtin_add_overflow(time, delta, &sum))
        return sum;
    return delta > 0 ? std::numeric_limits<qint64>::max() : std::numeric_limits<qint64>::min();
}

const char *CRewindSourceStreamBase::FormatFileTime(qint64 time)
{
    static char buffer[100];
    // FILETIME counts 100 ns from 1601. Subtracting the Unix epoch offset and dividing by 10000
    // gives milliseconds, formatted in UTC. The text lives in one static buffer that the next call
    // overwrites.
    const qint64 ms = (time - static_cast<qint64>(nyx::win32::kUnixEpochFileTime)) / 10000;
    const QDateTime t = QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC);
    const QDate d = t.date();
    const QTime c = t.time();
    std::snprintf(buffer, sizeof buffer, "%d-%02d-%02d_%02d:%02d:%02d.%03d", d.year(), d.month(), d.day(),
                  c.hour(), c.minute(), c.second(), c.msec());
    return buffer;
}

void CRewindSourceStreamBase::endAfterDelivery()
{
    m_endPending = true;
}

HRESULT CRewindSourceStreamBase::deliverSample(IMFSample *sample, IUnknown *token)
{
    // The end of stream is raised only after the sample is handed over, so the last frame reaches
    // the sink before the end event.
    const HRESULT hr = CBaseSourceStream::deliverSample(sample, token);
    if (m_endPending) {
        m_endPending = false;
        NotifyEndOfStream();
    }
    return hr;
}

HRESULT CRewindSourceStreamBase::produce(ReadLoop loop, IMFSample **out)
{
    const QString kind = QString::fromLatin1(loop.kind);
    const QString name = loop.kind ? QStringLiteral("RewindSource-") + kind : QStringLiteral("RewindSource");
    auto dump = [&](const QString &text) {
        if (loop.kind)
            OutputDebugStringA(text.toLatin1().constData());
    };
    try {
        qint64 passOver = -1;
        const auto fill = std::move(loop.fill);
        // The wrapper records the time of a frame that fill passes over with S_FALSE. Other codes
        // except E_PENDING are logged, but only for streams with a kind.
        loop.fill = [&](qint64 frameTime, qint64 sampleTime, IMFSample **sample) {
            const HRESULT hr = fill(frameTime, sampleTime, sample);
            if (hr == S_FALSE) {
                passOver = frameTime;
            } else if (hr != S_OK && hr != E_PENDING && loop.kind) {
                dump(QStringLiteral("\n!!!!! %1 ERROR on FillSample !!!!!\n\n").arg(name));
                qCInfo(lcRewindSourceMF).noquote()
                    << QStringLiteral("\n!!!!! %1 ERROR on FillSample !!!\n").arg(name);
            }
            return hr;
        };
        if (!loop.endMessages) {
            loop.endMessages = [this, &name, &dump](bool onSkip) {
                const QString what = name + (onSkip ? QStringLiteral(" end of stream (on skip)")
                                                    : QStringLiteral(" end of stream"));
                dump(QStringLiteral("\n!!!!! %1 !!!!!\n\n").arg(what));
                qCInfo(lcRewindSourceMF).noquote()
                    << QStringLiteral("\n!!!!! %1 at %2 !!!\n")
                           .arg(what, HnsTime(m_position - m_startTime + 1).toReadableString());
            };
        }
        // The frame passed over last time reaches the loop, so a frame step does not land on it
        // again.
        loop.stepPassOver = m_passedOver;
        const HRESULT hr = runReadLoop(loop, out);
        if (passOver >= 0) {
            // Nothing can be shown of this frame: the next request goes on behind it (a frame step
            // too). Said at once, then at most once a second for a run of such frames.
            if (m_passOverLog.failed()) {
                const std::uint64_t covered = m_passOverLog.covered();
                qCWarning(lcRewindSourceMF).noquote()
                    << QStringLiteral("%1: the frame at %2 %3: passed over%4")
                           .arg(name, QString::fromLatin1(FormatFileTime(passOver)),
                                QString::fromLatin1(loop.passOverReason),
                                covered > 1 ? QStringLiteral(" (%1 frames since the last line)").arg(covered)
                                            : QString());
            }
            // With the position on the frame passed over, the next search starts just after it.
            // The queued notify has the request served again, and no sample is returned now.
            m_passedOver = passOver;
            m_position = passOver;
            CComPtr<IMFMediaStream> keep(this);
            m_queue.push([keep, this]() { return NotifyRequestManager(); });
            return S_OK;
        }
        // A delivered sample ends a run of passed-over frames: the held count is reported and the
        // marker cleared.
        if (out && *out) {
            if (const std::uint64_t held = m_passOverLog.takeHeld())
                qCInfo(lcRewindSourceMF).noquote()
                    << QStringLiteral("%1: %2 more frames passed over up to %3")
                           .arg(name)
                           .arg(held)
                           .arg(QString::fromLatin1(FormatFileTime(m_passedOver)));
            m_passedOver = -1;
        }
        return hr;
    } catch (const ComException &e) {
        dump(QStringLiteral("CRewindSourceStream2%1::ProduceData #99 ERROR - ComException\n").arg(kind));
        qCWarning(lcRewindSourceMF) << "RewindSource: failed to read sample";
        // A ComException from fill or the loop becomes an MEError event carrying its code, which
        // is also returned.
        QueueEvent(MEError, GUID_NULL, e.getErrorCode(), nullptr);
        return e.getErrorCode();
    }
}

HRESULT CRewindSourceStreamBase::runReadLoop(const ReadLoop &loop, IMFSample **out)
{
    // With no reader nothing is delivered, and the request is answered with S_OK and no sample.
    if (!m_reader)
        return S_OK; // replaced or shut down: nothing more to read
    if (m_endPending) {
        // The sample that should have gone before the end never went: end now.
        m_endPending = false;
        NotifyEndOfStream();
        return S_OK;
    }
    const float rate = m_rate.load();
    // A rate below 0.01 counts as paused, and each request then shows the frame at the position
    // again.
    const bool frameStep = loop.frameStep && rate < 0.01f;
    if (frameStep) {
        LONGLONG f = 0;
        // A search that misses keeps the position (never the archive's first frame): the window
        // search then finds the frame at the position again.
        if (m_reader->FindFrame(m_position, kModeContaining, &f, nullptr, nullptr, nullptr, 0) == S_OK)
            m_position = f == loop.stepPassOver ? f : f - 1;
        else
            m_position -= 1;
    }

    // No archive time follows the last one there is.
    const bool atLimit = m_position == std::numeric_limits<qint64>::max();
    LONGLONG f = 0;
    // Only a frame inside the read window is read at once. If the window is empty but a later
    // frame exists, the gap is crossed one step per request; if no later frame exists, the stream
    // ends.
    if (atLimit || m_reader->FindFrameInRange(m_position + 1, addTime(m_position, kReadWindow),
                                              kModeAtOrAfter, &f, nullptr, loop.windowFilter) != S_OK) {
        LONGLONG next = 0;
        if (atLimit || m_reader->FindFrame(m_position + 1, kModeAtOrAfter, &next, nullptr, nullptr, nullptr,
                                           loop.probeFilter) != S_OK) {
            if (loop.endMessages)
                loop.endMessages(false);
            NotifyEndOfStream();
            return S_OK;
        }
        // Releases the frame found by the probe search, because only the window search's frame is
        // read.
        m_reader->ReleaseFrame();
        NotifyGap(m_position);
        // The position advances by one gap step per request, and the end is checked at the new
        // position.
        m_position = addTime(m_position, kGapStep);
        CheckEndOfStream(m_position);
        // The manager asks again in 10 ms (unless the stream is gone by then).
        if (requestManager())
            requestManager()->ServeRequestsLater(10);
        return S_OK;
    }

    // Releases the frame found by the window search on every exit from here, including exceptions.
    struct Release
    {
        IArchiveReader *reader;
        ~Release() { reader->ReleaseFrame(); }
    } release{m_reader};

    const qint64 previous = m_position;
    // The frame past the end is still delivered, and the end follows it.
    const bool pastEnd = m_endCheck && f > m_endTime;
    if (pastEnd) {
        const qint64 end = m_endTime;
        OutputDebugStringA("\n!!! RewindSource end of stream !!!\n\n");
        qCInfo(lcRewindSourceMF).noquote() << "\n!!! RewindSource end of stream " +
                                                  HnsTime(f - m_startTime).toReadableString() + ">" +
                                                  HnsTime(end - m_startTime).toReadableString() + " !!!\n";
    }
    m_position = f;
    // In frame step the sample is stamped with the requested seek time, so a still picture shows
    // the time asked for.
    const qint64 sampleTime = frameStep ? m_requestedPosition - m_startTime : f - m_startTime;

    CComPtr<IMFSample> sample;
    const HRESULT hr = loop.fill(f, sampleTime, &sample);
    if (FAILED(hr) || !sample) {
        // Nothing delivered: the frame is read again on the next request.
        m_position = previous;
        if (pastEnd)
            NotifyEndOfStream();
        return FAILED(hr) ? hr : E_POINTER;
    }
    if (pastEnd)
        endAfterDelivery();
    // The archive time of the frame travels with the sample, and the history stores the sample
    // time as fill left it.
    sample->SetUINT64(RewindSamplePosition, static_cast<UINT64>(m_position));
    LONGLONG time = sampleTime;
    sample->GetSampleTime(&time);
    m_history.pushBack({HnsTime(time), HnsTime(f)});
    char line[160];
    std::snprintf(line, sizeof line, loop.sampleReadFormat, static_cast<long long>(time / 10000),
                  static_cast<long long>(time), static_cast<long long>(m_position));
    qCDebug(lcRewindSourceMF).noquote() << line;
    if (!out)
        throw ComException(E_POINTER, QStringLiteral("Error"));
    *out = sample.Detach();

    // Frames after the delivered one are stepped over without decoding. With frames at 0, 400000,
    // 800000 and 1200000 and a skip count of 2, delivering 0 leaves the position at 800000, so the
    // next read delivers 1200000.
    for (int i = 0; i < loop.skipCount && !pastEnd; ++i) {
        LONGLONG skipped = 0;
        if (m_position == std::numeric_limits<qint64>::max() ||
            m_reader->FindFrame(m_position + 1, kModeAtOrAfter, &skipped, nullptr, nullptr, nullptr, 0) !=
                S_OK) {
            if (loop.endMessages)
                loop.endMessages(true);
            // With no frame left to skip to, the end is raised right after this sample is
            // delivered.
            endAfterDelivery();
            break;
        }
        m_position = skipped;
    }
    return S_OK;
}
