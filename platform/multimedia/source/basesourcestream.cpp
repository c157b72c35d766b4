/*
 * Gives a media stream its Media Foundation side: a stream descriptor built from the types a
 * derived stream offers, an event queue, and sample requests handed to a request manager, which
 * calls ProduceData and then deliverSample. State kept under m_lock (Stopped, Started or Paused,
 * plus end of stream, error raised, disabled and shut down) decides whether requests are taken and
 * whether canProduce lets the manager ask for data. A start with a seek clears end of stream.
 * Every start clears the raised error and asks the manager to serve the requests it holds.
 */
#include "multimedia/source/basesourcestream.h"

#include "mf/mfapi.h"

CBaseSourceStream::CBaseSourceStream(nyx::ISource *source, DWORD id,
                                     std::shared_ptr<nyx::ISampleRequestManager> requestManager)
    : CUnknown("CBaseSourceStream", nullptr), m_source(source), m_id(id),
      m_requestManager(std::move(requestManager))
{
}

CBaseSourceStream::~CBaseSourceStream()
{
    // The manager is shut down before the events, and its Shutdown waits for a serve pass that is
    // running, so no pass delivers a sample into a closed event queue.
    if (m_requestManager)
        m_requestManager->Shutdown();
    shutdownEvents();
}

HRESULT CBaseSourceStream::NonDelegatingQueryInterface(REFIID riid, void **object)
{
    if (riid == IID_IMFMediaStream)
        return GetInterface(static_cast<IMFMediaStream *>(this), object);
    if (riid == IID_IMFMediaEventGenerator)
        return GetInterface(static_cast<IMFMediaEventGenerator *>(this), object);
    return CUnknown::NonDelegatingQueryInterface(riid, object);
}

HRESULT CBaseSourceStream::QueueEvent(MediaEventType type, REFGUID extendedType, HRESULT status,
                                      const PROPVARIANT *value)
{
    // Once the event queue has failed or been shut down, every event is refused with
    // MF_E_SHUTDOWN.
    if (FAILED(eventsResult()))
        return MF_E_SHUTDOWN;
    if (type == MEError) {
        // One error per start: a failure seen again and again is still one failure.
        AutoLock lock(m_lock);
        // Only Start clears m_errorRaised, and canProduce is false while it is set, so serving
        // stops after the one MEError.
        if (m_errorRaised)
            return S_FALSE;
        m_errorRaised = true;
    }
    return EventGeneratorOf::QueueEvent(type, extendedType, status, value);
}

HRESULT CBaseSourceStream::GetMediaSource(IMFMediaSource **source)
{
    if (!source)
        return E_POINTER;
    *source = nullptr;
    AutoLock lock(m_lock);
    // Shutdown sets m_source to null, so either check means the stream has gone.
    if (m_shutdown || !m_source)
        return MF_E_SHUTDOWN;
    return m_source->QueryInterface(IID_IMFMediaSource, reinterpret_cast<void **>(source));
}

HRESULT CBaseSourceStream::GetStreamDescriptor(IMFStreamDescriptor **descriptor)
{
    if (!descriptor)
        return E_POINTER;
    AutoLock lock(m_lock);
    if (m_shutdown)
        return MF_E_SHUTDOWN;
    if (!m_descriptor)
        return MF_E_NOT_INITIALIZED;
    return m_descriptor.CopyTo(descriptor);
}

HRESULT CBaseSourceStream::RequestSample(IUnknown *token)
{
    {
        AutoLock lock(m_lock);
        if (m_shutdown)
            return MF_E_SHUTDOWN;
        if (m_disabled || m_state == State::Stopped)
            return MF_E_MEDIA_SOURCE_WRONGSTATE;
        // Requests after the end are refused until a start with a seek clears m_endOfStream.
        if (m_endOfStream)
            return MF_E_END_OF_STREAM;
    }
    if (!m_requestManager)
        return E_POINTER;
    // While paused the request waits and is served after the restart.
    return m_requestManager->RequestSample(token);
}

HRESULT CBaseSourceStream::Start(const PROPVARIANT &start)
{
    {
        AutoLock lock(m_lock);
        if (m_shutdown)
            return MF_E_SHUTDOWN;
        if (m_disabled)
            return MF_E_INVALIDREQUEST;
        // Outstanding requests stay: after a seek they are served from the new position.
        const bool seek = start.vt == VT_I8;
        m_state = State::Started;
        // A start with VT_EMPTY (carry on from the current position) leaves a stream that has
        // ended still ended.
        if (seek)
            m_endOfStream = false;
        m_errorRaised = false;
    }
    // The event is queued outside the lock, after the state is set, so requests that waited during
    // a pause are served only once the stream is Started.
    QueueEvent(MEStreamStarted, GUID_NULL, S_OK, &start);
    if (m_requestManager)
        m_requestManager->ServeRequests();
    return S_OK;
}

HRESULT CBaseSourceStream::Initialize()
{
    // A stream without its event queue cannot be started.
    if (FAILED(eventsResult()))
        return eventsResult();
    std::vector<CComPtr<IMFMediaType>> types;
    HRESULT hr = GetAvailableTypes(types);
    // Only E_NOTIMPL falls back to GetSupportedFormats. With neither method overridden, both lists
    // are empty and Initialize returns MF_E_INVALIDMEDIATYPE.
    if (FAILED(hr) && hr != E_NOTIMPL)
        return hr;
    if (types.empty()) {
        for (const GUID &subtype : GetSupportedFormats()) {
            CComPtr<IMFMediaType> type;
            hr = CreateMediaType(subtype, &type);
            // A single subtype that cannot be made fails the whole of Initialize.
            if (FAILED(hr))
                return hr;
            types.push_back(type);
        }
    }
    if (types.empty())
        return MF_E_INVALIDMEDIATYPE;
    // The raw pointers borrow from types, which keeps each type alive until
    // MFCreateStreamDescriptor has taken it.
    std::vector<IMFMediaType *> raw;
    for (auto &t : types)
        raw.push_back(t);
    CComPtr<IMFStreamDescriptor> descriptor;
    hr = MFCreateStreamDescriptor(m_id, static_cast<DWORD>(raw.size()), raw.data(), &descriptor);
    if (FAILED(hr))
        return hr;
    CComPtr<IMFMediaTypeHandler> handler;
    hr = descriptor->GetMediaTypeHandler(&handler);
    if (SUCCEEDED(hr))
        hr = handler->SetCurrentMediaType(raw.front());
    if (FAILED(hr))
        return hr;
    // The descriptor is published only once complete; until then GetStreamDescriptor returns
    // MF_E_NOT_INITIALIZED.
    AutoLock lock(m_lock);
    m_descriptor = descriptor;
    return S_OK;
}

HRESULT CBaseSourceStream::Uninitialize()
{
    return S_OK;
}

HRESULT CBaseSourceStream::GetDuration(UINT64 *duration)
{
    if (!duration)
        return E_POINTER;
    return E_NOTIMPL;
}

HRESULT CBaseSourceStream::SetRate(float rate)
{
    AutoLock lock(m_lock);
    // Stored without checks; derived streams read it back through rate().
    m_rate = rate;
    return S_OK;
}

HRESULT CBaseSourceStream::NotifyEndOfStream()
{
    {
        AutoLock lock(m_lock);
        // A second end, or an end after shutdown, returns S_FALSE and queues no second
        // MEEndOfStream.
        if (m_endOfStream || m_shutdown)
            return S_FALSE;
        m_endOfStream = true;
    }
    // Requests still held are dropped so that none is served after MEEndOfStream.
    if (m_requestManager)
        m_requestManager->Clear();
    QueueEvent(MEEndOfStream, GUID_NULL, S_OK, nullptr);
    if (m_source)
        m_source->onStreamEnded(this);
    return S_OK;
}

HRESULT CBaseSourceStream::NotifyGap(LONGLONG time)
{
    // The gap's time is the MEStreamTick value, as a 64-bit integer.
    const auto value = nyx::mf::PropVariant::fromInt64(time);
    return QueueEvent(MEStreamTick, GUID_NULL, S_OK, &value);
}

HRESULT CBaseSourceStream::CreateMediaType(const GUID &, IMFMediaType **out)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    return E_NOTIMPL;
}

std::vector<GUID> CBaseSourceStream::GetSupportedFormats()
{
    return {};
}

HRESULT CBaseSourceStream::GetAvailableTypes(std::vector<CComPtr<IMFMediaType>> &)
{
    return E_NOTIMPL;
}

HRESULT CBaseSourceStream::Stop()
{
    {
        AutoLock lock(m_lock);
        if (m_shutdown)
            return MF_E_SHUTDOWN;
        // Stop is taken from any state, even Stopped or disabled, and each call queues
        // MEStreamStopped.
        m_state = State::Stopped;
    }
    // A serve pass that is producing at this moment finds the requests gone and does not deliver
    // its sample.
    if (m_requestManager)
        m_requestManager->Clear();
    return QueueEvent(MEStreamStopped, GUID_NULL, S_OK, nullptr);
}

HRESULT CBaseSourceStream::Pause()
{
    {
        AutoLock lock(m_lock);
        if (m_shutdown)
            return MF_E_SHUTDOWN;
        // Pausing twice, or pausing while stopped, returns MF_E_INVALID_STATE_TRANSITION.
        if (m_state != State::Started)
            return MF_E_INVALID_STATE_TRANSITION;
        m_state = State::Paused;
    }
    return QueueEvent(MEStreamPaused, GUID_NULL, S_OK, nullptr);
}

HRESULT CBaseSourceStream::Shutdown()
{
    {
        AutoLock lock(m_lock);
        if (m_shutdown)
            return MF_E_SHUTDOWN;
        // The flag is set first, so requests and state changes are refused while the rest of the
        // teardown runs.
        m_shutdown = true;
    }
    Uninitialize();
    if (m_requestManager)
        m_requestManager->Shutdown();
    // The events are shut down only after the manager has stopped, so no pass queues an event into
    // a closed queue.
    shutdownEvents();
    AutoLock lock(m_lock);
    m_source = nullptr;
    m_descriptor.Release();
    return S_OK;
}

void CBaseSourceStream::Disable()
{
    {
        AutoLock lock(m_lock);
        // There is no way back from Disable: afterwards RequestSample returns
        // MF_E_MEDIA_SOURCE_WRONGSTATE and Start returns MF_E_INVALIDREQUEST.
        m_disabled = true;
    }
    if (m_requestManager)
        m_requestManager->Clear();
}

bool CBaseSourceStream::canProduce() const
{
    AutoLock lock(m_lock);
    // Paused is not Started, so data waits during a pause even though requests are still accepted.
    return m_state == State::Started && !m_endOfStream && !m_disabled && !m_shutdown && !m_errorRaised;
}

HRESULT CBaseSourceStream::deliverSample(IMFSample *sample, IUnknown *token)
{
    if (!sample)
        return E_POINTER;
    // The token lets the sink match the sample to its request; a request made with a null token
    // gets a sample without one.
    if (token)
        sample->SetUnknown(MFSampleExtension_Token, token);
    const auto value = nyx::mf::PropVariant::fromUnknown(sample);
    return QueueEvent(MEMediaSample, GUID_NULL, S_OK, &value);
}

HRESULT CBaseSourceStream::queueStreamEvent(MediaEventType type, HRESULT status, const PROPVARIANT *value)
{
    return QueueEvent(type, GUID_NULL, status, value);
}

HRESULT CBaseSourceStream::applyMediaType(IMFMediaType *type)
{
    if (!type)
        return E_POINTER;
    CComPtr<IMFStreamDescriptor> descriptor;
    {
        AutoLock lock(m_lock);
        // The descriptor pointer is copied under the lock so that the type work and the event run
        // without holding it.
        descriptor = m_descriptor;
    }
    if (descriptor) {
        // The handler gets a copy: the stream goes on changing its own type.
        CComPtr<IMFMediaType> copy;
        HRESULT hr = MFCreateMediaType(&copy);
        if (SUCCEEDED(hr))
            hr = type->CopyAllItems(copy);
        CComPtr<IMFMediaTypeHandler> handler;
        if (SUCCEEDED(hr))
            hr = descriptor->GetMediaTypeHandler(&handler);
        if (FAILED(hr))
            return hr;
        // A type outside the offered list (a new frame size) is announced all the same.
        handler->SetCurrentMediaType(copy);
        const auto value = nyx::mf::PropVariant::fromUnknown(copy);
        return QueueEvent(MEStreamFormatChanged, GUID_NULL, S_OK, &value);
    }
    // Before Initialize there is no descriptor, so the type is neither applied nor announced.
    return S_OK;
}

float CBaseSourceStream::rate() const
{
    AutoLock lock(m_lock);
    return m_rate;
}
