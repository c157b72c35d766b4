/*
 * Implements a Media Foundation media source over a list of nyx::ISourceStream objects. Initialize
 * builds a presentation descriptor with every stream selected. Start, Stop and Pause run their
 * work on the source's own queue and block the caller until it has run, then raise the matching MF
 * events. m_lock guards the state they share: the active, ever-started and ended stream ids and
 * the shutdown and disabled flags. CBaseSourceWithRateSupport adds forward, unthinned playback
 * rates within a set range and offers them through the MF_RATE_CONTROL_SERVICE.
 */
#include "multimedia/source/basesource.h"

#include "mf/mfapi.h"

#include <algorithm>
#include <future>

namespace {
// Linear search over a list of stream ids.
bool contains(const std::vector<DWORD> &ids, DWORD id)
{
    return std::find(ids.begin(), ids.end(), id) != ids.end();
}
} // namespace

// The caller must check hr, which carries the result of setting up the event queue, before using
// the source.
CBaseSource::CBaseSource(HRESULT &hr, DWORD characteristics, const char *name)
    : CUnknown(name, nullptr), m_characteristics(characteristics), m_queue(1, 5)
{
    hr = eventsResult();
}

CBaseSource::~CBaseSource()
{
    // A source already shut down gets MF_E_SHUTDOWN here, which is ignored.
    Shutdown();
}

HRESULT CBaseSource::NonDelegatingQueryInterface(REFIID riid, void **object)
{
    if (riid == IID_IMFMediaSourceEx)
        return GetInterface(static_cast<IMFMediaSourceEx *>(this), object);
    if (riid == IID_IMFMediaSource)
        return GetInterface(static_cast<IMFMediaSource *>(this), object);
    if (riid == IID_IMFMediaEventGenerator)
        return GetInterface(static_cast<IMFMediaEventGenerator *>(this), object);
    if (riid == nyx::IID_ISource)
        return GetInterface(static_cast<nyx::ISource *>(this), object);
    return CUnknown::NonDelegatingQueryInterface(riid, object);
}

// Streams are initialized in order, and the first failure returns without storing anything, so
// Start keeps answering MF_E_NOT_INITIALIZED. A null entry fails with E_POINTER.
HRESULT CBaseSource::Initialize(const std::vector<std::shared_ptr<nyx::ISourceStream>> &streams)
{
    if (HRESULT hr = checkShutdown(); FAILED(hr))
        return hr;
    if (streams.empty())
        return E_INVALIDARG;
    std::vector<CComPtr<IMFStreamDescriptor>> descriptors;
    for (const auto &stream : streams) {
        if (!stream)
            return E_POINTER;
        HRESULT hr = stream->Initialize();
        CComPtr<IMFStreamDescriptor> descriptor;
        if (SUCCEEDED(hr))
            hr = stream->mediaStream()->GetStreamDescriptor(&descriptor);
        if (FAILED(hr))
            return hr;
        descriptors.push_back(descriptor);
    }
    // The descriptors vector keeps the references alive while MFCreatePresentationDescriptor reads
    // the raw array.
    std::vector<IMFStreamDescriptor *> raw;
    for (auto &d : descriptors)
        raw.push_back(d);
    CComPtr<IMFPresentationDescriptor> presentation;
    HRESULT hr = MFCreatePresentationDescriptor(static_cast<DWORD>(raw.size()), raw.data(), &presentation);
    // Every stream starts out selected, by its index in the descriptor.
    for (DWORD i = 0; SUCCEEDED(hr) && i < raw.size(); ++i)
        hr = presentation->SelectStream(i);
    if (FAILED(hr))
        return hr;
    // Stored only after every step succeeded. A second call replaces the streams and the
    // descriptor.
    AutoLock lock(m_lock);
    m_streams = streams;
    m_descriptor = presentation;
    return S_OK;
}

HRESULT CBaseSource::GetCharacteristics(DWORD *characteristics)
{
    if (!characteristics)
        return E_POINTER;
    if (HRESULT hr = checkShutdown(); FAILED(hr))
        return hr;
    *characteristics = m_characteristics;
    return S_OK;
}

HRESULT CBaseSource::CreatePresentationDescriptor(IMFPresentationDescriptor **descriptor)
{
    if (!descriptor)
        return E_POINTER;
    *descriptor = nullptr;
    AutoLock lock(m_lock);
    if (m_shutdown)
        return MF_E_SHUTDOWN;
    if (!m_descriptor)
        return MF_E_NOT_INITIALIZED;
    return m_descriptor->Clone(descriptor);
}

HRESULT CBaseSource::Start(IMFPresentationDescriptor *descriptor, const GUID *timeFormat,
                           const PROPVARIANT *start)
{
    if (!descriptor || !start)
        return E_INVALIDARG;
    // Only the default time format (100 ns units) is accepted, and the start is either VT_EMPTY
    // (go on from the current position) or a VT_I8 position.
    if (timeFormat && *timeFormat != GUID_NULL)
        return MF_E_UNSUPPORTED_TIME_FORMAT;
    if (start->vt != VT_EMPTY && start->vt != VT_I8)
        return MF_E_UNSUPPORTED_TIME_FORMAT;
    {
        AutoLock lock(m_lock);
        if (m_shutdown)
            return MF_E_SHUTDOWN;
        if (m_disabled)
            return MF_E_INVALIDREQUEST;
        if (!m_descriptor)
            return MF_E_NOT_INITIALIZED;
    }
    // The descriptor and the start value are captured by value into the work item.
    CComPtr<IMFPresentationDescriptor> keep(descriptor);
    nyx::mf::PropVariant position(*start);
    return runOnQueue([this, keep, position]() { return startOnQueue(keep, position); });
}

// Runs on the queue. Each descriptor entry is matched to a stream by id. An id no stream has fails
// the whole start before any stream is touched.
HRESULT CBaseSource::startOnQueue(IMFPresentationDescriptor *descriptor, const PROPVARIANT &start)
{
    DWORD count = 0;
    HRESULT hr = descriptor->GetStreamDescriptorCount(&count);
    if (FAILED(hr))
        return hr;
    std::vector<std::pair<std::shared_ptr<nyx::ISourceStream>, bool>> selected; // stream, is new
    for (DWORD i = 0; i < count; ++i) {
        BOOL isSelected = FALSE;
        CComPtr<IMFStreamDescriptor> sd;
        hr = descriptor->GetStreamDescriptorByIndex(i, &isSelected, &sd);
        if (FAILED(hr))
            return hr;
        DWORD id = 0;
        hr = sd->GetStreamIdentifier(&id);
        if (FAILED(hr))
            return hr;
        std::shared_ptr<nyx::ISourceStream> stream;
        // If two streams share an id, the last one wins.
        for (const auto &s : streams())
            if (s->streamId() == id)
                stream = s;
        if (!stream)
            return MF_E_INVALIDSTREAMNUMBER;
        if (isSelected) {
            AutoLock lock(m_lock);
            // A stream counts as new only if it was never started during the source's life. A
            // stream that is stopped and started again therefore gets MEUpdatedStream, not
            // MENewStream.
            selected.emplace_back(stream, !contains(m_everStarted, id));
        }
    }
    if (selected.empty())
        return MF_E_MEDIA_SOURCE_NO_STREAMS_SELECTED;

    // Streams first: a failing seek leaves the source as it was.
    std::vector<std::shared_ptr<nyx::ISourceStream>> started;
    // If a stream fails to start, the streams this call already started are stopped and the error
    // is returned before any event is queued or any state changes.
    for (auto &[stream, isNew] : selected) {
        hr = stream->Start(start);
        if (FAILED(hr)) {
            for (auto &s : started)
                s->Stop();
            return hr;
        }
        started.push_back(stream);
    }
    std::vector<DWORD> ids;
    // The per-stream events, each carrying the IMFMediaStream, are queued before MESourceStarted.
    for (auto &[stream, isNew] : selected) {
        ids.push_back(stream->streamId());
        const auto value = nyx::mf::PropVariant::fromUnknown(stream->mediaStream());
        QueueEvent(isNew ? MENewStream : MEUpdatedStream, GUID_NULL, S_OK, &value);
    }
    {
        AutoLock lock(m_lock);
        // Streams that were active and are no longer selected get stopped. For example, active
        // {1,2} and selected {2,3} stops stream 1, sets m_active to {2,3} and adds 3 to
        // m_everStarted.
        for (DWORD id : m_active)
            if (!contains(ids, id))
                for (const auto &s : m_streams)
                    if (s->streamId() == id)
                        s->Stop();
        m_active = ids;
        for (DWORD id : ids)
            if (!contains(m_everStarted, id))
                m_everStarted.push_back(id);
        // A VT_I8 start is a seek, so the ended list is cleared. A VT_EMPTY resume keeps it, and
        // streams that already ended still count toward MEEndOfPresentation.
        if (start.vt == VT_I8)
            m_ended.clear();
        m_started = true;
    }
    return QueueEvent(MESourceStarted, GUID_NULL, S_OK, &start);
}

HRESULT CBaseSource::Stop()
{
    if (HRESULT hr = checkShutdown(); FAILED(hr))
        return hr;
    // m_active is kept and m_started is cleared, so ends reported after the stop are ignored by
    // onStreamEnded.
    return runOnQueue([this]() {
        std::vector<DWORD> active;
        {
            AutoLock lock(m_lock);
            active = m_active;
            m_started = false;
            m_ended.clear();
        }
        for (const auto &s : streams())
            if (contains(active, s->streamId()))
                s->Stop();
        return QueueEvent(MESourceStopped, GUID_NULL, S_OK, nullptr);
    });
}

HRESULT CBaseSource::Pause()
{
    if (HRESULT hr = checkShutdown(); FAILED(hr))
        return hr;
    // Pausing a source that is not started returns MF_E_INVALID_STATE_TRANSITION to the caller
    // through runOnQueue.
    return runOnQueue([this]() {
        std::vector<DWORD> active;
        {
            AutoLock lock(m_lock);
            if (!m_started)
                return MF_E_INVALID_STATE_TRANSITION;
            active = m_active;
        }
        for (const auto &s : streams())
            if (contains(active, s->streamId()))
                s->Pause();
        return QueueEvent(MESourcePaused, GUID_NULL, S_OK, nullptr);
    });
}

// Only the first call does any work. The streams are taken out under the lock and shut down
// outside it, then the event queue is shut down. Later calls return MF_E_SHUTDOWN.
HRESULT CBaseSource::Shutdown()
{
    std::vector<std::shared_ptr<nyx::ISourceStream>> all;
    {
        AutoLock lock(m_lock);
        if (m_shutdown)
            return MF_E_SHUTDOWN;
        m_shutdown = true;
        all.swap(m_streams);
        m_descriptor.Release();
    }
    for (const auto &s : all)
        s->Shutdown();
    shutdownEvents();
    return S_OK;
}

HRESULT CBaseSource::GetSourceAttributes(IMFAttributes **)
{
    return E_NOTIMPL;
}

HRESULT CBaseSource::GetStreamAttributes(DWORD, IMFAttributes **)
{
    return E_NOTIMPL;
}

HRESULT CBaseSource::SetD3DManager(IUnknown *)
{
    return E_NOTIMPL;
}

// After Disable, Start fails with MF_E_INVALIDREQUEST. The streams are copied rather than swapped
// out, so Shutdown still reaches them.
HRESULT CBaseSource::Disable()
{
    std::vector<std::shared_ptr<nyx::ISourceStream>> all;
    {
        AutoLock lock(m_lock);
        if (m_shutdown)
            return MF_E_SHUTDOWN;
        m_disabled = true;
        all = m_streams;
    }
    for (const auto &s : all)
        s->Disable();
    return S_OK;
}

// Raises MEEndOfPresentation once every active stream has ended. For example, with active {1,2},
// the end of 1 is only recorded, and the end of 2 queues the event. Repeated ends and ends while
// not started are ignored.
void CBaseSource::onStreamEnded(nyx::ISourceStream *stream)
{
    bool all = false;
    {
        AutoLock lock(m_lock);
        if (!stream || !m_started || contains(m_ended, stream->streamId()))
            return;
        m_ended.push_back(stream->streamId());
        all =
            std::all_of(m_active.begin(), m_active.end(), [this](DWORD id) { return contains(m_ended, id); });
    }
    if (all)
        QueueEvent(MEEndOfPresentation, GUID_NULL, S_OK, nullptr);
}

// Pushes the function as a work item and waits on the future, so the work runs in queue order
// while the caller still gets its HRESULT. If the push fails, the function never runs and the push
// error is returned.
HRESULT CBaseSource::runOnQueue(std::function<HRESULT()> function)
{
    auto done = std::make_shared<std::promise<HRESULT>>();
    std::future<HRESULT> result = done->get_future();
    // The work item holds a reference, so the source outlives it.
    CComPtr<IUnknown> keep(static_cast<IMFMediaSourceEx *>(this));
    const HRESULT hr = m_queue.push([function = std::move(function), done, keep]() {
        // The function's result travels through the promise. The queue itself always sees S_OK.
        done->set_value(function());
        return S_OK;
    });
    if (FAILED(hr))
        return hr;
    return result.get();
}

// Returns a copy, so callers can call into the streams without holding m_lock.
std::vector<std::shared_ptr<nyx::ISourceStream>> CBaseSource::streams() const
{
    AutoLock lock(m_lock);
    return m_streams;
}

HRESULT CBaseSource::checkShutdown() const
{
    AutoLock lock(m_lock);
    return m_shutdown ? MF_E_SHUTDOWN : S_OK;
}

// ---- rate support ----------------------------------------------------------------------------

CBaseSourceWithRateSupport::CBaseSourceWithRateSupport(HRESULT &hr, DWORD characteristics, const char *name)
    : CBaseSource(hr, characteristics, name)
{
}

HRESULT CBaseSourceWithRateSupport::NonDelegatingQueryInterface(REFIID riid, void **object)
{
    if (riid == IID_IMFRateSupport)
        return GetInterface(static_cast<IMFRateSupport *>(this), object);
    if (riid == IID_IMFRateControl)
        return GetInterface(static_cast<IMFRateControl *>(this), object);
    if (riid == IID_IMFGetService)
        return GetInterface(static_cast<IMFGetService *>(this), object);
    return CBaseSource::NonDelegatingQueryInterface(riid, object);
}

// Sets the bounds IsRateSupported clamps to and the values GetSlowestRate and GetFastestRate
// report.
void CBaseSourceWithRateSupport::setSupportedRateRange(float slowest, float fastest)
{
    m_slowest = slowest;
    m_fastest = fastest;
}

// The rate is written even after shutdown, but MF_E_SHUTDOWN is returned then.
HRESULT CBaseSourceWithRateSupport::GetSlowestRate(MFRATE_DIRECTION direction, BOOL, float *rate)
{
    if (!rate)
        return E_POINTER;
    if (direction == MFRATE_REVERSE)
        return MF_E_REVERSE_UNSUPPORTED;
    *rate = m_slowest;
    return checkShutdown();
}

HRESULT CBaseSourceWithRateSupport::GetFastestRate(MFRATE_DIRECTION direction, BOOL, float *rate)
{
    if (!rate)
        return E_POINTER;
    if (direction == MFRATE_REVERSE)
        return MF_E_REVERSE_UNSUPPORTED;
    *rate = m_fastest;
    return checkShutdown();
}

// Negative rates and thinning are refused. Otherwise the rate is clamped to the range. For
// example, with [0.5, 2] a rate of 3 gives nearest 2 and MF_E_UNSUPPORTED_RATE, while a rate of 1
// gives S_OK.
HRESULT CBaseSourceWithRateSupport::IsRateSupported(BOOL thin, float rate, float *nearest)
{
    if (HRESULT hr = checkShutdown(); FAILED(hr))
        return hr;
    if (rate < 0)
        return MF_E_REVERSE_UNSUPPORTED;
    if (thin)
        return MF_E_THINNING_UNSUPPORTED;
    const float clamped = std::clamp(rate, m_slowest, m_fastest);
    if (nearest)
        *nearest = clamped;
    return clamped == rate ? S_OK : MF_E_UNSUPPORTED_RATE;
}

// The streams take the rate first, and the first failure returns at once. Streams updated before
// it keep the new rate, while m_rate keeps the old one. On success, MESourceRateChanged carries
// the rate as a VT_R8.
HRESULT CBaseSourceWithRateSupport::SetRate(BOOL thin, float rate)
{
    HRESULT hr = IsRateSupported(thin, rate, nullptr);
    if (FAILED(hr))
        return hr;
    // Streams store the rate without waiting for their queue.
    for (const auto &s : streams()) {
        hr = s->SetRate(rate);
        if (FAILED(hr))
            return hr;
    }
    m_rate = rate;
    PROPVARIANT value;
    PropVariantInit(&value);
    value.vt = VT_R8;
    value.dblVal = rate;
    return QueueEvent(MESourceRateChanged, GUID_NULL, S_OK, &value);
}

// thin is always FALSE, since SetRate refuses thinning.
HRESULT CBaseSourceWithRateSupport::GetRate(BOOL *thin, float *rate)
{
    if (!rate)
        return E_POINTER;
    if (thin)
        *thin = FALSE;
    *rate = m_rate;
    return checkShutdown();
}

// Only the rate control service is offered, for IMFRateSupport or IMFRateControl. Any other
// service or interface gets MF_E_UNSUPPORTED_SERVICE.
HRESULT CBaseSourceWithRateSupport::GetService(REFGUID service, REFIID riid, LPVOID *object)
{
    if (!object)
        return E_POINTER;
    *object = nullptr;
    if (service != MF_RATE_CONTROL_SERVICE)
        return MF_E_UNSUPPORTED_SERVICE;
    if (riid != IID_IMFRateSupport && riid != IID_IMFRateControl)
        return MF_E_UNSUPPORTED_SERVICE;
    return NonDelegatingQueryInterface(riid, object);
}
