/*
 * A Media Foundation media sink for archive recording, with one fixed stream sink (index 0,
 * identifier 1) held as a RewindSinkStream and every guarded call taken under one lock.
 * Presentation clock changes and clock start and stop are passed on to the stream sink; Shutdown
 * shuts the stream sink down, detaches from the clock and makes later guarded calls return
 * MF_E_SHUTDOWN. createRewindSinkMF builds the sink: it checks the input type with the stream
 * sink's type handler, then matches it against the type stored in the archive stream's record, or
 * stores it there, and then registers channels and opens the writer before handing the stream sink
 * over. refusedMediaTypeText words why a type was refused.
 */
#include "rewindsinkmf.h"

#include "multimedia/comexception.h"
#include "rewindchannels.h"
#include "rewindsinklogging.h"
#include "rewindsinkstream.h"

RewindSinkMF::RewindSinkMF() : CUnknown("RewindSinkMF", nullptr) {}

RewindSinkMF::~RewindSinkMF()
{
    // After an explicit Shutdown this call only returns MF_E_SHUTDOWN.
    Shutdown();
    m_stream.reset();
    m_clock = nullptr;
}

// Answers IMFMediaSink and IMFClockStateSink itself; every other interface is left to CUnknown.
HRESULT RewindSinkMF::NonDelegatingQueryInterface(REFIID riid, void **object)
{
    if (riid == IID_IMFMediaSink)
        return GetInterface(static_cast<IMFMediaSink *>(this), object);
    if (riid == IID_IMFClockStateSink)
        return GetInterface(static_cast<IMFClockStateSink *>(this), object);
    return CUnknown::NonDelegatingQueryInterface(riid, object);
}

// Under the lock because the clock callbacks and the stream sink getters read m_stream under it.
void RewindSinkMF::setStream(std::unique_ptr<RewindSinkStream> stream)
{
    AutoLock lock(m_lock);
    m_stream = std::move(stream);
}

HRESULT RewindSinkMF::GetCharacteristics(DWORD *characteristics)
{
    AutoLock lock(m_lock);
    if (m_shutdown)
        return MF_E_SHUTDOWN;
    if (!characteristics)
        return E_POINTER;
    *characteristics = MEDIASINK_FIXED_STREAMS | MEDIASINK_RATELESS;
    return S_OK;
}

HRESULT RewindSinkMF::AddStreamSink(DWORD, IMFMediaType *, IMFStreamSink **)
{
    return MF_E_STREAMSINKS_FIXED;
}

HRESULT RewindSinkMF::RemoveStreamSink(DWORD)
{
    return MF_E_STREAMSINKS_FIXED;
}

// Answers 1 without the lock or the shutdown check: the count never changes.
HRESULT RewindSinkMF::GetStreamSinkCount(DWORD *count)
{
    if (!count)
        return E_POINTER;
    *count = 1;
    return S_OK;
}

HRESULT RewindSinkMF::GetStreamSinkByIndex(DWORD index, IMFStreamSink **sink)
{
    AutoLock lock(m_lock);
    if (m_shutdown)
        return MF_E_SHUTDOWN;
    if (!sink)
        return E_POINTER;
    *sink = nullptr;
    if (index != 0)
        return MF_E_INVALIDINDEX;
    // m_stream is null only before setStream has run.
    if (!m_stream)
        return E_POINTER;
    return GetInterface(static_cast<IMFStreamSink *>(m_stream.get()), reinterpret_cast<void **>(sink));
}

HRESULT RewindSinkMF::GetStreamSinkById(DWORD identifier, IMFStreamSink **sink)
{
    AutoLock lock(m_lock);
    if (m_shutdown)
        return MF_E_SHUTDOWN;
    if (!sink)
        return E_POINTER;
    *sink = nullptr;
    // 1 is the only stream identifier this sink has.
    if (identifier != 1)
        return MF_E_INVALIDSTREAMNUMBER;
    if (!m_stream)
        return E_POINTER;
    return GetInterface(static_cast<IMFStreamSink *>(m_stream.get()), reinterpret_cast<void **>(sink));
}

HRESULT RewindSinkMF::SetPresentationClock(IMFPresentationClock *clock)
{
    AutoLock lock(m_lock);
    if (m_shutdown)
        return MF_E_SHUTDOWN;
    return setPresentationClockLocked(clock);
}

// The caller holds m_lock. Clocks are compared by their IUnknown identity, so the same clock
// passed again, even through another interface pointer, returns S_OK without being removed and
// added again; null detaches this sink from the current clock.
HRESULT RewindSinkMF::setPresentationClockLocked(IMFPresentationClock *clock)
{
    CComPtr<IUnknown> oldIdentity;
    CComPtr<IUnknown> newIdentity;
    if (m_clock)
        m_clock->QueryInterface(&oldIdentity);
    if (clock)
        clock->QueryInterface(&newIdentity);
    if (oldIdentity.p == newIdentity.p)
        return S_OK;
    if (m_clock)
        m_clock->RemoveClockStateSink(static_cast<IMFClockStateSink *>(this));
    m_clock = clock;
    HRESULT hr = S_OK;
    if (m_clock)
        hr = m_clock->AddClockStateSink(static_cast<IMFClockStateSink *>(this));
    // The stream sink gets the new clock even when AddClockStateSink failed; that failure is what
    // the caller sees.
    if (m_stream)
        m_stream->setPresentationClock(m_clock);
    return hr;
}

HRESULT RewindSinkMF::GetPresentationClock(IMFPresentationClock **clock)
{
    AutoLock lock(m_lock);
    if (m_shutdown)
        return MF_E_SHUTDOWN;
    if (!clock)
        return E_INVALIDARG;
    *clock = nullptr;
    if (!m_clock)
        return MF_E_NO_CLOCK;
    return m_clock.CopyTo(clock);
}

HRESULT RewindSinkMF::Shutdown()
{
    AutoLock lock(m_lock);
    if (m_shutdown)
        return MF_E_SHUTDOWN;
    if (m_stream)
        m_stream->shutdown();
    // Detaches from the clock before m_shutdown is set; setPresentationClockLocked does not check
    // the flag itself.
    setPresentationClockLocked(nullptr);
    m_shutdown = 1;
    return S_OK;
}

HRESULT RewindSinkMF::OnClockStart(MFTIME systemTime, LONGLONG offset)
{
    AutoLock lock(m_lock);
    if (m_shutdown)
        return MF_E_SHUTDOWN;
    return m_stream ? m_stream->clockStart(systemTime, offset) : E_POINTER;
}

HRESULT RewindSinkMF::OnClockStop(MFTIME)
{
    AutoLock lock(m_lock);
    if (m_shutdown)
        return MF_E_SHUTDOWN;
    return m_stream ? m_stream->clockStop() : E_POINTER;
}

// Pause, restart and rate changes are not supported by this sink.
HRESULT RewindSinkMF::OnClockPause(MFTIME)
{
    AutoLock lock(m_lock);
    return m_shutdown ? MF_E_SHUTDOWN : E_NOTIMPL;
}

HRESULT RewindSinkMF::OnClockRestart(MFTIME)
{
    AutoLock lock(m_lock);
    return m_shutdown ? MF_E_SHUTDOWN : E_NOTIMPL;
}

HRESULT RewindSinkMF::OnClockSetRate(MFTIME, float)
{
    AutoLock lock(m_lock);
    return m_shutdown ? MF_E_SHUTDOWN : E_NOTIMPL;
}

namespace {
// The stream's attribute block, bound to an attribute store for reading and writing its keys.
struct StoredAttributes
{
    // The store is bound to record->attributes, so keys written through it change the record's
    // bytes, which WriteRecord then saves; the record must outlive every use of the store.
    std::unique_ptr<ArchiveStreamRecord> record = std::make_unique<ArchiveStreamRecord>();
    CComPtr<IAttributeStore> store;

    HRESULT read(IArchiveStream *stream)
    {
        HRESULT hr = stream->ReadRecord(record.get());
        if (FAILED(hr))
            return hr;
        hr = store.CoCreateInstance(CLSID_AttributeStore);
        if (FAILED(hr))
            return hr;
        if (!store)
            return E_POINTER;
        return store->Bind(record->attributes, sizeof record->attributes, FALSE);
    }
    // True only when both keys are read; a record holding just one counts as untyped, and
    // checkStoredMediaType then writes both.
    bool type(GUID *major, GUID *subtype)
    {
        return SUCCEEDED(
                   store->GetGUID(reinterpret_cast<LPCWSTR>(rewindchannels::kMajorTypeKey.utf16()), major)) &&
               SUCCEEDED(
                   store->GetGUID(reinterpret_cast<LPCWSTR>(rewindchannels::kSubtypeKey.utf16()), subtype));
    }
};

// Words for messages: video other than H.264 is called uncompressed, audio other than PCM or float
// is called compressed.
QString mediaTypeText(const GUID &major, const GUID &subtype)
{
    if (major == MFMediaType_Video)
        return subtype == MFVideoFormat_H264 ? QStringLiteral("H.264 video")
                                             : QStringLiteral("uncompressed video");
    if (major == MFMediaType_Audio)
        return subtype == MFAudioFormat_PCM     ? QStringLiteral("PCM audio")
               : subtype == MFAudioFormat_Float ? QStringLiteral("float audio")
                                                : QStringLiteral("compressed audio");
    return QStringLiteral("media that is neither video nor audio");
}
} // namespace

// S_OK when the stored type matches, or when none was stored and the input's type has been written
// into the record; MF_E_INVALIDTYPE when a different type is stored; otherwise the failure of
// reading or writing.
HRESULT checkStoredMediaType(IArchiveStream *stream, IMFMediaType *inputType)
{
    if (!stream || !inputType)
        return E_POINTER;
    GUID major = GUID_NULL;
    GUID subtype = GUID_NULL;
    HRESULT hr = inputType->GetGUID(MF_MT_MAJOR_TYPE, &major);
    if (SUCCEEDED(hr))
        hr = inputType->GetGUID(MF_MT_SUBTYPE, &subtype);
    if (FAILED(hr))
        return hr;
    // Without the stored keys a stream would later be played by the wrong class, so a record that
    // cannot be read or written back fails the sink.
    StoredAttributes stored;
    hr = stored.read(stream);
    if (FAILED(hr))
        return hr;
    GUID storedMajor = GUID_NULL;
    GUID storedSubtype = GUID_NULL;
    // A stream that stored H.264 video and an input of PCM audio differ in major type, so the
    // answer is MF_E_INVALIDTYPE; the caller of createRewindSinkMF words that case with
    // refusedMediaTypeText.
    if (stored.type(&storedMajor, &storedSubtype))
        return storedMajor == major && storedSubtype == subtype ? S_OK : MF_E_INVALIDTYPE;
    IAttributeStore *store = stored.store;
    hr = store->SetGUID(reinterpret_cast<LPCWSTR>(rewindchannels::kMajorTypeKey.utf16()), major);
    if (SUCCEEDED(hr))
        hr = store->SetGUID(reinterpret_cast<LPCWSTR>(rewindchannels::kSubtypeKey.utf16()), subtype);
    if (SUCCEEDED(hr))
        hr = stream->WriteRecord(stored.record.get(), 0);
    // Any success code is returned as S_OK.
    return FAILED(hr) ? hr : S_OK;
}

// Names the stored type only when it can be read and differs from the input's; otherwise the
// refusal did not come from the stored type, so the general text is used. A type whose GUIDs
// cannot be read stays GUID_NULL and is worded as neither video nor audio.
QString refusedMediaTypeText(IArchiveStream *stream, IMFMediaType *inputType)
{
    GUID major = GUID_NULL;
    GUID subtype = GUID_NULL;
    if (inputType) {
        inputType->GetGUID(MF_MT_MAJOR_TYPE, &major);
        inputType->GetGUID(MF_MT_SUBTYPE, &subtype);
    }
    const QString input = mediaTypeText(major, subtype);
    StoredAttributes stored;
    GUID storedMajor = GUID_NULL;
    GUID storedSubtype = GUID_NULL;
    if (stream && SUCCEEDED(stored.read(stream)) && stored.type(&storedMajor, &storedSubtype) &&
        (storedMajor != major || storedSubtype != subtype))
        return QStringLiteral("The archive stream records %1; this %2 input cannot be recorded into it")
            .arg(mediaTypeText(storedMajor, storedSubtype), input);
    return QStringLiteral(
               "This %1 input cannot be recorded: the archive takes H.264 video, PCM audio or float audio")
        .arg(input);
}

// The type handler check must come before checkStoredMediaType, so that a type the stream sink
// refuses is never stored; channels are registered and the writer is opened only once the type is
// settled.
HRESULT createRewindSinkMF(const GUID &streamId, IMFMediaType *inputType, IRewindServer *server,
                           IArchiveStream *stream, IMFMediaSink **sink)
{
    if (!inputType || !server || !stream || !sink)
        return E_POINTER;
    *sink = nullptr;
    try {
        // The CComPtr holds the only reference: any early return or failure inside the try
        // releases the sink.
        CComPtr<RewindSinkMF> made(new RewindSinkMF);
        GUID major = GUID_NULL;
        throwIfFailed(inputType->GetGUID(MF_MT_MAJOR_TYPE, &major));
        // Returns before any stream sink or archive work for media that is neither video nor
        // audio.
        if (major != MFMediaType_Video && major != MFMediaType_Audio)
            return MF_E_INVALIDMEDIATYPE;
        auto streamSink = std::make_unique<RewindSinkStream>(
            major == MFMediaType_Video ? RewindSinkStream::Video : RewindSinkStream::Audio, streamId, made);
        // A type the sink cannot take must not become the stream's stored type.
        CComPtr<IMFMediaTypeHandler> handler;
        throwIfFailed(streamSink->GetMediaTypeHandler(&handler));
        throwIfFailed(handler->IsMediaTypeSupported(inputType, nullptr));
        throwIfFailed(checkStoredMediaType(stream, inputType));
        throwIfFailed(streamSink->registerChannels(stream));
        throwIfFailed(streamSink->openWriter(server));
        // The sink takes the stream sink only once every step has succeeded; before that, a
        // failure destroys it with its unique_ptr.
        made->setStream(std::move(streamSink));
        // The reference returned through sink is the caller's; made's own is released on return.
        return made->QueryInterface(IID_IMFMediaSink, reinterpret_cast<void **>(sink));
    } catch (const ComException &e) {
        return e.getErrorCode();
    }
}
