/*
 * Plays the archive's audio channel as uncompressed samples, in a format that comes from
 * attributes stored with the stream. ReadStreamProperties opens the audio channel and clears the
 * key-frame filter. InitFormat reads the stored wave format, which then drives the supported
 * format, the media type and each sample's duration. ProduceData builds a ReadLoop from the
 * current rate: at normal speed the audio bytes are copied, at any other rate silence of the same
 * length goes out, and faster rates skip frames.
 */
#include "rewindsourcestream2audio.h"

#include "rewindsourcelogging.h"
#include "rewindstoredformat.h"

#include "archivechannel.h"
#include "multimedia/comexception.h"
#include "multimedia/mediabuffermapping.h"

#include "mf/mfapi.h"

#include <cstring>

CRewindSourceStream2Audio::CRewindSourceStream2Audio(nyx::ISource *source, IArchiveReader *reader,
                                                     qint64 from, qint64 to, const nyx::MFMessageQueue *queue)
    : CRewindSourceStreamBase(source, reader, from, to, queue)
{
    qCDebug(lcRewindSourceMF).noquote() << "create RewindStream2 for AUDIO\n";
}

CRewindSourceStream2Audio::~CRewindSourceStream2Audio() = default;

HRESULT CRewindSourceStream2Audio::ReadStreamProperties(IArchiveStream *stream)
{
    if (!stream)
        return E_POINTER;
    // Audio has no key-frame channel; 0 leaves every frame as a candidate.
    m_keyFrameChannel = 0;
    const HRESULT hr = findOrCreateChannel(stream, QStringLiteral("Audio_1"), true, &m_audioChannel);
    return FAILED(hr) ? hr : S_OK;
}

HRESULT CRewindSourceStream2Audio::InitFormat(IArchiveStream *stream)
{
    StoredAttributes attributes;
    HRESULT hr = attributes.open(stream);
    if (FAILED(hr))
        return hr;
    WAVEFORMATEX wave{};
    QString error;
    // A refused format fails initialisation, with the reason logged.
    hr = readAudioFormat(attributes.store(), &wave, &error);
    if (FAILED(hr)) {
        qCWarning(lcRewindSourceMF).noquote() << "RewindSource-Audio: stored format refused:" << error;
        return hr;
    }
    m_format.wFormatTag = wave.wFormatTag;
    m_format.nChannels = wave.nChannels;
    m_format.nSamplesPerSec = wave.nSamplesPerSec;
    m_format.nAvgBytesPerSec = wave.nAvgBytesPerSec;
    m_format.nBlockAlign = wave.nBlockAlign;
    m_format.wBitsPerSample = wave.wBitsPerSample;
    return S_OK;
}

std::vector<GUID> CRewindSourceStream2Audio::GetSupportedFormats()
{
    return audioSupportedFormats(m_format);
}

HRESULT CRewindSourceStream2Audio::CreateMediaType(const GUID &, IMFMediaType **out)
{
    return createAudioMediaType(m_format, out);
}

int CRewindSourceStream2Audio::skipCount(float rate)
{
    // Rounds the rate and skips one frame fewer, never below 0. Example: 1.0 and 1.5 give 0, 2.0
    // gives 1, 3.6 gives 3.
    return std::max(0, static_cast<int>(rate + 0.499f) - 1);
}

HRESULT CRewindSourceStream2Audio::FillSample(IMFSample **out, qint64 sampleTime, bool playData)
{
    // The format was checked at initialisation: the byte rate is above 0.
    if (m_format.nAvgBytesPerSec == 0)
        return E_UNEXPECTED;
    const BYTE *data = nullptr;
    DWORD length = 0;
    // Every read error fails here; no error code is treated as an unplayable frame.
    HRESULT hr = m_reader->ReadChannelData(m_audioChannel, &data, &length);
    if (FAILED(hr))
        return hr;
    CComPtr<IMFSample> sample;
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
            throw ComException(E_OUTOFMEMORY, QStringLiteral("Audio buffer is too small"));
        // Off normal speed, the sample keeps its length but is filled with zeros.
        if (length && playData)
            std::memcpy(mapping.buffer(), data, length);
        else if (length)
            std::memset(mapping.buffer(), 0, length);
        mapping.setCurrentLength(length);
    }
    const qint64 rate = m_format.nAvgBytesPerSec;
    // Duration in 100 ns units, rounded. Example: 4000 bytes at 16000 bytes/s gives
    // (40,000,000,000 + 8000) / 16000 = 2,500,000, a quarter second.
    const qint64 duration = (static_cast<qint64>(length) * 10000000 + rate / 2) / rate;
    // A time within kSnap of where the last sample ended is pulled onto that end, so small stamp
    // jitter leaves no gaps or overlaps.
    if (std::llabs(sampleTime - m_nextTime) < kSnap)
        sampleTime = m_nextTime;
    m_nextTime = sampleTime + duration;
    sample->SetSampleTime(sampleTime);
    sample->SetSampleDuration(duration);
    sample->SetUINT32(MFSampleExtension_CleanPoint, 1);
    *out = sample.Detach();
    return S_OK;
}

HRESULT CRewindSourceStream2Audio::ProduceData(IMFSample **out)
{
    const float rate = m_rate.load();
    // Only a rate within 0.001 of 1 plays the recorded sound.
    const bool playData = rate > 0.999f && rate < 1.001f;
    ReadLoop loop;
    loop.kind = "Audio";
    loop.frameStep = true;
    loop.probeFilter = m_keyFrameChannel;
    loop.skipCount = skipCount(rate);
    loop.fill = [this, playData](qint64, qint64 sampleTime, IMFSample **sample) {
        return FillSample(sample, sampleTime, playData);
    };
    return produce(loop, out);
}
