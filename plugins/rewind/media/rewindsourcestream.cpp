/*
 * Reads the frames of one archive stream, audio or video, whose media type is stored beside the
 * data, and turns them into Media Foundation samples. ReadStreamProperties picks the data and
 * media-type channels by the major type of the type given at construction. Initialize then looks
 * forward for the first frame whose type record loads, before the base-class setup runs.
 * ProduceData hands a ReadLoop to the base class's produce, which calls ReadSample for each frame;
 * each read reloads the type record, and a changed type goes to the request manager. The file also
 * builds the plain video and audio media types used by the other stream classes.
 */
#include "rewindsourcestream.h"

#include "rewindsourcelogging.h"

#include "archivechannel.h"
#include "multimedia/comexception.h"
#include "multimedia/hnstime.h"
#include "multimedia/mediabuffermapping.h"
#include "rewindchannels.h"

#include "mf/mfapi.h"

#include <cstring>
#include <limits>

// The given type is kept as the current type; its major type later picks the channels.
CRewindSourceStream::CRewindSourceStream(nyx::ISource *source, IArchiveReader *reader, IMFMediaType *type,
                                         qint64 from, qint64 to, const nyx::MFMessageQueue *queue)
    : CRewindSourceStreamBase(source, reader, from, to, queue), m_currentType(type)
{
}

CRewindSourceStream::~CRewindSourceStream() = default;

// A stream that is neither video nor audio succeeds with no channels opened.
HRESULT CRewindSourceStream::ReadStreamProperties(IArchiveStream *stream)
{
    HRESULT hr = CRewindSourceStreamBase::ReadStreamProperties(stream);
    if (FAILED(hr))
        return hr;
    GUID major = GUID_NULL;
    if (m_currentType)
        m_currentType->GetMajorType(&major);
    QString data;
    QString types;
    if (major == MFMediaType_Video) {
        data = rewindchannels::kVideoDataChannel;
        types = rewindchannels::kVideoMediaTypeChannel;
    } else if (major == MFMediaType_Audio) {
        data = rewindchannels::kAudioDataChannel;
        types = rewindchannels::kAudioMediaTypeChannel;
    } else {
        return S_OK;
    }
    // Each channel is looked up or created by name, with its channel flag.
    hr = findOrCreateChannel(stream, data, rewindchannels::kDataFlag, &m_dataChannel);
    if (FAILED(hr))
        return hr;
    hr = findOrCreateChannel(stream, types, rewindchannels::kMediaTypeFlag, &m_mediaTypeChannel);
    // Any success code collapses to S_OK.
    return FAILED(hr) ? hr : S_OK;
}

// The first stored format is loaded before the base setup, so the current type already reflects
// the archive when the base class runs.
HRESULT CRewindSourceStream::Initialize()
{
    const HRESULT hr = SeekFirstFormat();
    if (FAILED(hr))
        return hr;
    return CRewindSourceStreamBase::Initialize();
}

// Offers exactly one type, as a copy, so a caller cannot change the stream's current type through
// it.
HRESULT CRewindSourceStream::GetAvailableTypes(std::vector<CComPtr<IMFMediaType>> &types)
{
    if (!m_currentType)
        return E_POINTER;
    CComPtr<IMFMediaType> copy;
    HRESULT hr = MFCreateMediaType(&copy);
    if (SUCCEEDED(hr))
        hr = m_currentType->CopyAllItems(copy);
    if (FAILED(hr))
        return hr;
    types.push_back(copy);
    return S_OK;
}

// Returns null when there is no type or the copy cannot be created.
CComPtr<IMFMediaType> CRewindSourceStream::currentType() const
{
    CComPtr<IMFMediaType> copy;
    if (m_currentType && SUCCEEDED(MFCreateMediaType(&copy)))
        m_currentType->CopyAllItems(copy);
    return copy;
}

// Frames are probed through the key-frame channel. The end message logs the position relative to
// the start, plus one unit of 100 ns.
HRESULT CRewindSourceStream::ProduceData(IMFSample **out)
{
    if (!out)
        return E_POINTER;
    ReadLoop loop;
    loop.probeFilter = m_keyFrameChannel;
    loop.passOverReason = "has records that cannot be read (damaged in the archive)";
    loop.fill = [this](qint64, qint64 sampleTime, IMFSample **sample) {
        return ReadSample(sampleTime, sample);
    };
    loop.endMessages = [this](bool) {
        qCInfo(lcRewindSourceMF).noquote()
            << "RewindSource end of stream!" << HnsTime(m_position - m_startTime + 1).toReadableString();
    };
    return produce(loop, out);
}

// Walks forward from m_position, searching a window of kReadWindow each step, until a frame's type
// record loads; each candidate frame is released after the attempt. Example: a window with no
// frame returns E_FAIL, while a frame without a type record moves t to its time k and the search
// resumes after it.
HRESULT CRewindSourceStream::SeekFirstFormat()
{
    qint64 t = m_position;
    for (;;) {
        if (t == std::numeric_limits<qint64>::max())
            return E_FAIL; // no frame can follow the last archive time
        LONGLONG k = 0;
        const HRESULT hr =
            m_reader->FindFrameInRange(t + 1, addTime(t, kReadWindow), 1, &k, nullptr, m_keyFrameChannel);
        if (FAILED(hr))
            throw ComException(hr, QStringLiteral("Error"));
        // Any success code other than S_OK means no frame lies in the window.
        if (hr != S_OK)
            return E_FAIL;
        if (SUCCEEDED(LoadMediaType())) {
            m_reader->ReleaseFrame();
            return S_OK;
        }
        m_reader->ReleaseFrame();
        t = k;
    }
}

// A frame without a media-type record gives E_FAIL. A loaded type goes through ApplyMediaType,
// whose result is not passed on.
HRESULT CRewindSourceStream::LoadMediaType()
{
    const BYTE *blob = nullptr;
    DWORD length = 0;
    if (m_reader->ReadChannelBlob(m_mediaTypeChannel, &blob, &length) != S_OK)
        return E_FAIL;
    CComPtr<IMFMediaType> type;
    HRESULT hr = MFCreateMediaType(&type);
    if (SUCCEEDED(hr))
        hr = MFInitAttributesFromBlob(type, blob, length);
    if (FAILED(hr))
        return hr;
    ApplyMediaType(type);
    return S_OK;
}

// Returns S_FALSE when the type equals the current one, so an unchanged record causes no type
// change downstream. Otherwise the current object is overwritten in place, keeping the same
// pointer.
HRESULT CRewindSourceStream::ApplyMediaType(IMFMediaType *type)
{
    if (!type)
        return E_POINTER;
    BOOL equal = FALSE;
    HRESULT hr = type->Compare(m_currentType, MF_ATTRIBUTES_MATCH_ALL_ITEMS, &equal);
    if (FAILED(hr))
        return hr;
    if (equal)
        return S_FALSE;
    m_currentType->DeleteAllItems();
    type->CopyAllItems(m_currentType);
    if (requestManager())
        requestManager()->SetMediaType(m_currentType);
    return S_OK;
}

namespace {
// The archive's answers for a frame damaged on the disk (ERROR_FILE_CORRUPT) and for a frame without
// the record (ERROR_NOT_FOUND): that frame cannot be played, the ones after it can. A failing disk
// (a read fault) is no such frame.
bool unreadable(HRESULT hr)
{
    return hr == HRESULT_FROM_WIN32(1392) || hr == HRESULT_FROM_WIN32(1168);
}
} // namespace

// S_FALSE tells the loop that this frame cannot be played but later ones can; any failure code is
// passed on.
HRESULT CRewindSourceStream::ReadSample(qint64 sampleTime, IMFSample **out)
{
    LoadMediaType(); // frames without a type record keep the current type
    const BYTE *bytes = nullptr;
    DWORD length = 0;
    HRESULT hr = m_reader->ReadChannelData(m_dataChannel, &bytes, &length);
    // Checked before FAILED, because both of these codes are failures as well.
    if (unreadable(hr))
        return S_FALSE;
    if (FAILED(hr))
        return hr;
    CComPtr<IMFSample> sample;
    // The pool is asked for length bytes; the mapping check below still guards against a smaller
    // buffer.
    hr = m_samplePool->GetSample(length, &sample);
    if (FAILED(hr))
        return hr;
    if (!sample)
        return E_POINTER;
    CComPtr<IMFMediaBuffer> buffer;
    hr = sample->GetBufferByIndex(0, &buffer);
    if (FAILED(hr))
        return hr;
    {
        MediaBufferMapping mapping(buffer);
        if (mapping.maxLength() < length)
            throw ComException(E_OUTOFMEMORY, QStringLiteral("Buffer is too small"));
        // A zero-length frame gives an empty sample without a copy.
        if (length)
            std::memcpy(mapping.buffer(), bytes, length);
        mapping.setCurrentLength(length);
    }
    sample->SetSampleTime(sampleTime);
    const BYTE *blob = nullptr;
    DWORD blobLength = 0;
    // The data channel's blob carries the sample's attributes; without one, the sample keeps the
    // time it was given.
    if (m_reader->ReadChannelBlob(m_dataChannel, &blob, &blobLength) == S_OK) {
        hr = MFInitAttributesFromBlob(sample, blob, blobLength);
        if (FAILED(hr)) {
            qCDebug(lcRewindSourceMF,
                    "RewindSource: the attributes of the frame at %lld do not read (0x%08X)",
                    static_cast<long long>(sampleTime), static_cast<unsigned>(hr));
            return S_FALSE;
        }
        // Times beyond the archive's range (written by a faulty recorder) are no times: the frame's
        // own time and the stored duration stand.
        constexpr UINT64 kLimit = static_cast<UINT64>(std::numeric_limits<qint64>::max());
        UINT64 value = 0;
        // The stored time is absolute, so m_startTime is taken off. Example: SampleArchiveTime
        // 1,000,500 with m_startTime 1,000,000 gives a sample time of 500.
        if (SUCCEEDED(sample->GetUINT64(SampleArchiveTime, &value)) && value <= kLimit)
            sample->SetSampleTime(static_cast<LONGLONG>(value) - m_startTime);
        if (SUCCEEDED(sample->GetUINT64(SampleArchiveDuration, &value)) && value <= kLimit)
            sample->SetSampleDuration(static_cast<LONGLONG>(value));
    }
    *out = sample.Detach();
    return S_OK;
}

// ---- source media types ----------------------------------------------------------------------

HRESULT createVideoMediaType(double frameRate, UINT32 interlaceMode, UINT32 width, UINT32 height,
                             const GUID &subtype, IMFMediaType **out)
{
    // Builds an uncompressed video type, with the frame rate written as a ratio over 10000.
    // Example: 12.5 fps becomes 125000/10000.
    if (!out)
        return E_INVALIDARG;
    *out = nullptr;
    CComPtr<IMFMediaType> type;
    HRESULT hr = MFCreateMediaType(&type);
    if (SUCCEEDED(hr))
        hr = type->SetGUID(MF_MT_MAJOR_TYPE, MFMediaType_Video);
    if (SUCCEEDED(hr))
        hr = type->SetGUID(MF_MT_SUBTYPE, subtype);
    if (SUCCEEDED(hr))
        hr = type->SetUINT32(MF_MT_ALL_SAMPLES_INDEPENDENT, 1);
    if (SUCCEEDED(hr))
        hr = type->SetUINT32(MF_MT_COMPRESSED, 0);
    if (SUCCEEDED(hr))
        hr = MFSetAttributeRatio(type, MF_MT_FRAME_RATE, static_cast<UINT32>(10000 * frameRate), 10000);
    if (SUCCEEDED(hr))
        hr = type->SetUINT32(MF_MT_FIXED_SIZE_SAMPLES, 1);
    // Only 2 and 3 are kept; any other mode is written as 4.
    if (SUCCEEDED(hr))
        hr = type->SetUINT32(MF_MT_INTERLACE_MODE,
                             interlaceMode == 2 || interlaceMode == 3 ? interlaceMode : 4);
    if (SUCCEEDED(hr))
        hr = MFSetAttributeSize(type, MF_MT_FRAME_SIZE, width, height);
    // Square pixels are always declared.
    if (SUCCEEDED(hr))
        hr = MFSetAttributeRatio(type, MF_MT_PIXEL_ASPECT_RATIO, 1, 1);
    if (FAILED(hr))
        return hr;
    *out = type.Detach();
    return S_OK;
}

HRESULT createAudioMediaType(const RewindWaveFormat &format, IMFMediaType **out)
{
    // Channels are capped at 2. Tag 1 gives PCM and any other tag gives float, the same rule that
    // audioSupportedFormats uses.
    if (!out)
        return E_INVALIDARG;
    *out = nullptr;
    CComPtr<IMFMediaType> type;
    HRESULT hr = MFCreateMediaType(&type);
    if (SUCCEEDED(hr))
        hr = type->SetGUID(MF_MT_MAJOR_TYPE, MFMediaType_Audio);
    if (SUCCEEDED(hr))
        hr = type->SetGUID(MF_MT_SUBTYPE, format.wFormatTag == 1 ? MFAudioFormat_PCM : MFAudioFormat_Float);
    if (SUCCEEDED(hr))
        hr = type->SetUINT32(MF_MT_ALL_SAMPLES_INDEPENDENT, 1);
    if (SUCCEEDED(hr))
        hr = type->SetUINT32(MF_MT_COMPRESSED, 0);
    if (SUCCEEDED(hr))
        hr = type->SetUINT32(MF_MT_FIXED_SIZE_SAMPLES, 1);
    if (SUCCEEDED(hr))
        hr = type->SetUINT32(MF_MT_AUDIO_NUM_CHANNELS, std::min<UINT32>(format.nChannels, 2));
    if (SUCCEEDED(hr))
        hr = type->SetUINT32(MF_MT_AUDIO_SAMPLES_PER_SECOND, format.nSamplesPerSec);
    if (SUCCEEDED(hr))
        hr = type->SetUINT32(MF_MT_AUDIO_AVG_BYTES_PER_SECOND, format.nAvgBytesPerSec);
    if (SUCCEEDED(hr))
        hr = type->SetUINT32(MF_MT_AUDIO_BITS_PER_SAMPLE, format.wBitsPerSample);
    if (SUCCEEDED(hr))
        hr = type->SetUINT32(MF_MT_AUDIO_BLOCK_ALIGNMENT, format.nBlockAlign);
    if (FAILED(hr))
        return hr;
    *out = type.Detach();
    return S_OK;
}

std::vector<GUID> audioSupportedFormats(const RewindWaveFormat &format)
{
    // One subtype, chosen by the same rule as in createAudioMediaType, so the offered format and
    // the created type agree.
    return {format.wFormatTag == 1 ? MFAudioFormat_PCM : MFAudioFormat_Float};
}
