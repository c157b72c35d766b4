/*
 * Decodes a stored Video for Windows codec stream into NV12 samples. InitCodec reads the stored
 * format and frame rate, opens a decompressor for its compression code and creates a colour
 * converter. FillSample decompresses the archive frame the reader stands on into a YUY2 scratch
 * buffer, then converts that buffer into a pooled sample's NV12 buffer. ProduceData gives
 * FillSample to the base class read loop, with a skip count computed by the H.264 stream's rule.
 * Until InitCodec succeeds, FillSample returns E_FAIL. CloseCodec runs from both Uninitialize and
 * the destructor, so it may run twice.
 */
#include "rewindsourcestream2codec.h"

#include "rewindsourcelogging.h"
#include "rewindsourcestream.h"
#include "rewindsourcestream2avc.h"
#include "rewindstoredformat.h"

#include "archivechannel.h"
#include "codecs/icolorconverter.h"
#include "com/cocreate.h"
#include "mf/mfapi.h"
#include "multimedia/comexception.h"
#include "multimedia/mediabuffermapping.h"
#include "playbacktuning.h"
#include "win32/debugoutput.h"

#include <cstring>
#include <exception>

namespace {
constexpr DWORD kClassContext = 23;
constexpr DWORD kVIDC = 0x43444956; // 'VIDC'

// Runs one codec call; an exception from inside the codec is reported and the stream goes on.
template <class F> void guarded(const char *line, F call)
{
    try {
        call();
    } catch (...) {
        OutputDebugStringA(line);
    }
}
} // namespace

CRewindSourceStream2Codec::CRewindSourceStream2Codec(nyx::ISource *source, IArchiveReader *reader,
                                                     qint64 from, qint64 to, const nyx::MFMessageQueue *queue)
    : CRewindSourceStreamBase(source, reader, from, to, queue)
{
    qCDebug(lcRewindSourceMF).noquote() << "create RewindStream2 for VfW Video (CODEC)\n";
}

CRewindSourceStream2Codec::~CRewindSourceStream2Codec()
{
    CloseCodec();
}

HRESULT CRewindSourceStream2Codec::ReadStreamProperties(IArchiveStream *stream)
{
    if (!stream)
        return E_POINTER;
    // Codec streams never filter on key frames.
    m_keyFrameChannel = 0;
    // Video_1 is found or created, and a failure here aborts the setup.
    HRESULT hr = findOrCreateChannel(stream, QStringLiteral("Video_1"), true, &m_videoChannel);
    if (FAILED(hr))
        return hr;
    CComBSTR name(QStringLiteral("FieldOrder"));
    BYTE flag = 0;
    DWORD id = 0;
    // The FieldOrder channel is optional. Without it the id is -1, FillSample reads no blob, and
    // the interlace mode set by InitCodec stays.
    m_fieldOrderChannel = SUCCEEDED(stream->FindChannel(name, &flag, &id)) ? static_cast<LONG>(id) : -1;
    return S_OK;
}

HRESULT CRewindSourceStream2Codec::InitCodec(IArchiveStream *stream)
{
    StoredAttributes attributes;
    HRESULT hr = attributes.open(stream);
    if (FAILED(hr))
        return hr;
    // The stream starts as interlaced, top field first, and stays so until a FieldOrder blob says
    // otherwise.
    m_interlaceMode = 3;
    StoredCodecFormat format;
    QString error;
    hr = readCodecFormat(attributes.store(), &format, &error);
    if (FAILED(hr)) {
        qCWarning(lcRewindSourceMF).noquote() << "RewindSource-Codec: stored format refused:" << error;
        return hr;
    }
    m_frameRate = format.frameRate;
    // The duration is in 100 ns units, rounded to the nearest unit. For example, 25 fps gives
    // 400000 and 29.97 fps gives 333667.
    m_frameDuration = static_cast<qint64>(10000000.0 / m_frameRate + 0.499);
    // The codec state, if any, is the last stateSize bytes of the stored input format, and it
    // stays inside m_inputFormat after the move.
    const DWORD stateSize = format.stateSize;
    m_inputFormat = std::move(format.input);

    const BITMAPINFOHEADER *in = inputHeader();
    // The output keeps the input's size in YUY2 at 2 bytes per pixel, so 720x576 needs 829440
    // bytes, the size of the scratch buffer below.
    m_outputFormat = BITMAPINFOHEADER{};
    m_outputFormat.biSize = sizeof m_outputFormat;
    m_outputFormat.biWidth = in->biWidth;
    m_outputFormat.biHeight = in->biHeight;
    m_outputFormat.biPlanes = 1;
    m_outputFormat.biBitCount = 16;
    m_outputFormat.biCompression = MAKEFOURCC('Y', 'U', 'Y', '2');
    m_outputFormat.biSizeImage = static_cast<DWORD>(in->biWidth) * static_cast<DWORD>(in->biHeight) * 2;
    try {
        // A failed allocation becomes E_OUTOFMEMORY instead of an exception.
        m_yuy2Buffer.assign(m_outputFormat.biSizeImage, 0);
    } catch (const std::bad_alloc &) {
        return E_OUTOFMEMORY;
    }

    auto *input = reinterpret_cast<BITMAPINFOHEADER *>(m_inputFormat.data());
    // A codec is opened by the compression code first. ICLocate then searches for any decompressor
    // that accepts this input with the YUY2 output.
    m_codec = ICOpen(kVIDC, input->biCompression, ICMODE_DECOMPRESS);
    if (!m_codec)
        m_codec = ICLocate(kVIDC, input->biCompression, input, &m_outputFormat, ICMODE_DECOMPRESS);
    if (!m_codec) {
        qCWarning(lcRewindSourceMF) << "RewindSource-Codec: no codec for compression"
                                    << QByteArray(reinterpret_cast<const char *>(&input->biCompression), 4);
        return E_INVALIDARG;
    }
    if (stateSize > 0) {
        // The state is the tail of the stored format: with a 40-byte header, 8 more bytes and a
        // stateSize of 8, it starts at offset 40.
        BYTE *state = m_inputFormat.data() + (m_inputFormat.size() - stateSize);
        guarded("--- CRewindSourceStream2 ERROR: Exception on ICSetState !!!\n",
                [&] { ICSetState(m_codec, state, stateSize); });
    }
    // An exception here is only logged, and setup still goes on to create the converter.
    guarded("--- CRewindSourceStream2 ERROR: Exception on ICDecompressBegin !!!\n",
            [&] { ICDecompressBegin(m_codec, input, &m_outputFormat); });

    CComPtr<IUnknown> converter;
    hr = CoCreateInstance(CLSID_ColorConverter, nullptr, kClassContext, IID_IUnknown,
                          reinterpret_cast<void **>(&converter));
    if (FAILED(hr))
        return hr;
    // NV12 takes 12 bits per pixel, so 720x576 gives 622080 bytes, the size FillSample asks the
    // pool for.
    m_nv12Bytes = (static_cast<qint64>(in->biWidth) * in->biHeight * 12) / 8;
    m_converter = converter;
    return S_OK;
}

void CRewindSourceStream2Codec::CloseCodec()
{
    if (!m_codec)
        return;
    // m_codec is cleared before ICClose, so a second call returns at once even if closing threw.
    HIC codec = m_codec;
    m_codec = nullptr;
    guarded("--- CRewindSourceStream2 ERROR: Exception on ICClose !!!\n", [&] { ICClose(codec); });
}

std::vector<GUID> CRewindSourceStream2Codec::GetSupportedFormats()
{
    return {MFVideoFormat_NV12};
}

HRESULT CRewindSourceStream2Codec::CreateMediaType(const GUID &subtype, IMFMediaType **out)
{
    // The media type uses the output header's size, which InitCodec copied from the stored input.
    return createVideoMediaType(m_frameRate, m_interlaceMode, static_cast<UINT32>(m_outputFormat.biWidth),
                                static_cast<UINT32>(m_outputFormat.biHeight), subtype, out);
}

HRESULT CRewindSourceStream2Codec::Uninitialize()
{
    // Once the codec and buffers are gone, FillSample's first check returns E_FAIL.
    CloseCodec();
    m_inputFormat.clear();
    m_yuy2Buffer.clear();
    m_converter.Release();
    return CRewindSourceStreamBase::Uninitialize();
}

HRESULT CRewindSourceStream2Codec::FillSample(IMFSample **out, qint64 sampleTime)
{
    if (!m_codec || m_inputFormat.size() < sizeof(BITMAPINFOHEADER) || m_yuy2Buffer.empty())
        return E_FAIL;
    const BYTE *data = nullptr;
    DWORD length = 0;
    // Reads the video data of the frame the read loop just found. The reader keeps that frame
    // until the loop releases it.
    HRESULT hr = m_reader->ReadChannelData(m_videoChannel, &data, &length);
    if (FAILED(hr))
        return hr;

    CComPtr<IMFSample> sample;
    hr = m_samplePool->GetSample(static_cast<DWORD>(m_nv12Bytes), &sample);
    if (FAILED(hr))
        return hr;
    if (!sample)
        return E_POINTER;
    CComPtr<IMFMediaBuffer> buffer;
    hr = sample->GetBufferByIndex(0, &buffer);
    if (FAILED(hr))
        return hr;
    MediaBufferMapping mapping(buffer);
    // The exception propagates to produce, which raises an MEError event with E_OUTOFMEMORY.
    if (mapping.maxLength() < m_nv12Bytes)
        throw ComException(E_OUTOFMEMORY, QStringLiteral("Video buffer is too small"));

    // The codec writes the stored format's size or refuses the frame: a frame of another size leaves
    // the previous picture in the buffer.
    auto *input = reinterpret_cast<BITMAPINFOHEADER *>(m_inputFormat.data());
    // The one shared input header carries each frame's compressed length into ICDecompress.
    input->biSizeImage = length;
    DWORD result = ICERR_OK;
    guarded("--- CRewindSourceStream2 ERROR: Exception on ICDecompress !!!\n", [&] {
        result =
            ICDecompress(m_codec, 0, input, const_cast<BYTE *>(data), &m_outputFormat, m_yuy2Buffer.data());
    });
    // ICERR codes are negative, but the result is held in a DWORD, and casting through LONG
    // restores the sign for the comparison. The warning is given once per stream.
    if (static_cast<LRESULT>(static_cast<LONG>(result)) == ICERR_BADFORMAT && !m_sizeWarned) {
        m_sizeWarned = true;
        qCWarning(lcRewindSourceMF) << "RewindSource-Codec: a frame does not match the stored format"
                                    << m_outputFormat.biWidth << "x" << m_outputFormat.biHeight
                                    << "and is shown as the previous picture";
    }

    CComPtr<IColorConverter> converter;
    if (FAILED(m_converter.QueryInterface(&converter)) || !converter)
        return E_FAIL;
    const auto width = static_cast<UINT32>(m_outputFormat.biWidth);
    const auto height = static_cast<UINT32>(m_outputFormat.biHeight);
    // NV12 layout: a Y plane of width*height bytes comes first, then the interleaved UV plane;
    // both use a pitch of width. The YUY2 source is one plane with 2*width bytes per row.
    BYTE *planes[4] = {mapping.buffer(), mapping.buffer() + static_cast<std::size_t>(width) * height, nullptr,
                       nullptr};
    const UINT32 pitches[4] = {width, width, 0, 0};
    const BYTE *source[4] = {m_yuy2Buffer.data(), nullptr, nullptr, nullptr};
    const UINT32 sourcePitches[4] = {2 * width, 0, 0, 0};
    hr = converter->convert(planes, pitches, source, sourcePitches, width, height, nyx::codecs::kFormatNV12,
                            nyx::codecs::kFormatYUY2);
    if (FAILED(hr))
        return hr;
    mapping.setCurrentLength(static_cast<DWORD>(m_nv12Bytes));
    sample->SetSampleTime(sampleTime);
    sample->SetSampleDuration(m_frameDuration);

    if (m_fieldOrderChannel >= 0) {
        const BYTE *blob = nullptr;
        DWORD blobLength = 0;
        if (m_reader->ReadChannelBlob(static_cast<DWORD>(m_fieldOrderChannel), &blob, &blobLength) == S_OK &&
            blobLength == 4) {
            qint32 order = 0;
            std::memcpy(&order, blob, sizeof order);
            // The blob is a 4-byte signed value: -1 maps to progressive (2), 0 to bottom field
            // first (4) and 1 to top field first (3). Other values or lengths keep the last mode,
            // which also carries over to later samples.
            if (order == -1)
                m_interlaceMode = 2;
            else if (order == 0)
                m_interlaceMode = 4;
            else if (order == 1)
                m_interlaceMode = 3;
        }
    }
    sample->SetUINT32(MFSampleExtension_SingleField, 0);
    // From the mode, Interlaced is set for anything but progressive. BottomFieldFirst is set for
    // every mode except 3, progressive included.
    sample->SetUINT32(MFSampleExtension_Interlaced, m_interlaceMode != 2 ? 1 : 0);
    sample->SetUINT32(MFSampleExtension_BottomFieldFirst, m_interlaceMode != 3 ? 1 : 0);
    // Every decoded frame is a whole picture, so each sample is marked a clean point.
    sample->SetUINT32(MFSampleExtension_CleanPoint, 1);
    *out = sample.Detach();
    return S_OK;
}

HRESULT CRewindSourceStream2Codec::ProduceData(IMFSample **out)
{
    ReadLoop loop;
    loop.kind = "Codec";
    loop.frameStep = true;
    // The skip count follows the H.264 stream's rule with the stored height, or 0 when no input
    // header is stored.
    loop.skipCount = CRewindSourceStream2AVC::skipCount(m_rate.load(), m_quality.load(),
                                                        inputHeader() ? inputHeader()->biHeight : 0,
                                                        PlaybackTuning::current());
    loop.sampleReadFormat = "CODEC::Sample read: %lld ms (%lld) (%lld)";
    // FillSample never returns S_FALSE, so produce's pass-over path is never taken for this
    // stream. The frame time is ignored.
    loop.fill = [this](qint64, qint64 sampleTime, IMFSample **sample) {
        return FillSample(sample, sampleTime);
    };
    return produce(loop, out);
}
