// The H.264 decoder and colour converter objects on a real archive folder, against a reference decode
// of the same access units with libavcodec and libswscale.

#include "archivesample.h"
#include "codecs/codechooks.h"
#include "codecs/codecs.h"
#include "com/com.h"
#include "craftedh264.h"
#include "mediasamples.h"

#include <QCryptographicHash>
#include <QTemporaryDir>
#include <QtTest>
#include <algorithm>
#include <numeric>
#include <random>

using namespace archivesample;
namespace hooks = nyx::codecs::hooks;

namespace {
// Frame n starts at kBase + n × 400000, so frame 3 starts 1,200,000 units (120 ms) after kBase.
constexpr LONGLONG kFrame = 400000; // 25 fps in 100 ns
constexpr int kWidth = 320, kHeight = 240;
// Bytes of 0x5A placed after the NV12 destination; a conversion that writes past width × height ×
// 3 / 2 changes them.
constexpr int kGuard = 256;

LONGLONG frameTime(int n)
{
    return kBase + n * kFrame;
}

// Each record keeps its packet's own frame time, so a stream cut to packets 10..63 still places
// packet 10 at frameTime(10); a count of -1 runs to the last packet.
std::vector<Record> records(const mediasamples::Encoded &encoded, int first = 0, int count = -1)
{
    std::vector<Record> result;
    const int end = count < 0 ? int(encoded.packets.size()) : first + count;
    for (int i = first; i < end; ++i)
        result.push_back({frameTime(i), encoded.packets[i], encoded.keys[i]});
    return result;
}

// SHA-1 of the converted bytes, compared with the digests initTestCase computes from the
// libavcodec decode.
QByteArray digest(const QByteArray &bytes)
{
    return QCryptographicHash::hash(bytes, QCryptographicHash::Sha1);
}

// configured keeps E_FAIL when the decoder cannot be created or offers no configuration interface;
// otherwise it holds configure's answer, which tests check before decoding.
struct Decoder
{
    CComPtr<IH264Decoder> decoder;
    CComPtr<IColorConverter> converter;
    HRESULT configured = E_FAIL;

    explicit Decoder(const GUID &stream)
    {
        decoder.CoCreateInstance(CLSID_H264Decoder);
        converter.CoCreateInstance(CLSID_ColorConverter);
        CComPtr<IH264DecoderConfig> config;
        if (decoder && SUCCEEDED(decoder.QueryInterface(&config)))
            configured = config->configure(0, -1, 0, &stream, 2, 24, 1);
    }
    // Decodes the frame at the time and converts it to NV12 in a buffer of exactly width x height; a guard
    // behind it must stay as it was (libswscale carries no sanitizer checks).
    HRESULT nv12(LONGLONG time, QByteArray *out, DecodedFrame *record = nullptr, int width = kWidth,
                 int height = kHeight)
    {
        DecodedFrame frame{};
        HRESULT hr = decoder->decodeFrame(time, &frame);
        // The frame is handed back before the result is checked, so callers see its width and time
        // even when decoding or conversion fails.
        if (record)
            *record = frame;
        if (hr != S_OK)
            return hr;
        // NV12 is a full luma plane plus an interleaved chroma plane of half its size: 320 × 240
        // gives 76800 + 38400 = 115200 bytes.
        const int size = width * height * 3 / 2;
        QByteArray buffer(size + kGuard, '\x5A');
        // The chroma plane starts right after luma; NV12 uses two planes, so the last two pointers
        // stay null.
        BYTE *planes[4] = {reinterpret_cast<BYTE *>(buffer.data()),
                           reinterpret_cast<BYTE *>(buffer.data()) + width * height, nullptr, nullptr};
        // Pitches equal the width, so rows are packed without padding and the guard starts exactly
        // at size.
        const UINT32 pitches[4] = {UINT32(width), UINT32(width), 0, 0};
        // The source size comes from the decoded frame, not from width and height, so a frame
        // larger than the destination is left to the converter to refuse.
        hr = converter->convert(planes, pitches, frame.planes, frame.pitches, frame.width, frame.height, 24,
                                frame.format);
        // The guard is checked before hr, so an overrun reports E_UNEXPECTED even when convert
        // answered S_OK, and out is left untouched.
        if (buffer.mid(size) != QByteArray(kGuard, '\x5A'))
            return E_UNEXPECTED;
        *out = buffer.left(size);
        return hr;
    }
};
} // namespace

class tst_H264Decoder : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_root;
    CComPtr<IRewindServer> m_server;
    mediasamples::Encoded m_encoded;
    std::vector<QByteArray> m_reference; // NV12 digests in display order
    GUID m_stream = GUID_NULL;

    // Four checks per frame: decoding succeeds, the decoder reports the requested frame's time,
    // the number drawn into the luma plane is n, and the whole NV12 picture matches the reference
    // bit for bit.
    void checkFrame(Decoder &d, int n)
    {
        QByteArray nv12;
        DecodedFrame record{};
        QCOMPARE(d.nv12(frameTime(n), &nv12, &record), S_OK);
        QCOMPARE(record.frameTime, frameTime(n));
        QCOMPARE(
            mediasamples::readNumber(reinterpret_cast<const uint8_t *>(nv12.constData()), kWidth, kWidth), n);
        QCOMPARE(digest(nv12), m_reference[n]);
    }

private slots:
    // Builds the fixture shared by the tests: an archive rooted in a temporary folder, 64 encoded
    // packets, their reference digests in display order, and m_stream holding all 64 records.
    void initTestCase()
    {
        av_log_set_level(AV_LOG_ERROR);
        QVERIFY(m_root.isValid());
        useRoot(m_root.path());
        m_server = server();
        QVERIFY(m_server);
        m_encoded = mediasamples::encode({});
        QCOMPARE(int(m_encoded.packets.size()), 64);
        for (const auto &picture : mediasamples::decodeAll(AV_CODEC_ID_H264, m_encoded.packets))
            m_reference.push_back(digest(mediasamples::convert(picture.get(), AV_PIX_FMT_NV12)));
        // One reference picture per packet, so m_reference[n] is frame n for n from 0 to 63.
        QCOMPARE(int(m_reference.size()), 64);
        m_stream = createStream(m_server, {QStringLiteral("H264")});
        QCOMPARE(writeRecords(m_server, m_stream, records(m_encoded)), S_OK);
    }

    // Each call changes one argument from the set Decoder passes (0, -1, 0, stream, 2, 24, 1);
    // afterwards the decoder, never configured, refuses to decode with E_NOT_VALID_STATE.
    void configureRefusesBadArguments()
    {
        CComPtr<IH264DecoderConfig> config;
        QCOMPARE(config.CoCreateInstance(CLSID_H264Decoder), S_OK);
        const GUID unknown = {1, 2, 3, {4, 5, 6, 7, 8, 9, 10, 11}};
        QCOMPARE(config->configure(0, 3, 0, &m_stream, 2, 24, 1), E_INVALIDARG);
        QCOMPARE(config->configure(0, -1, 7, &m_stream, 2, 24, 1), E_INVALIDARG);
        QCOMPARE(config->configure(0, -1, 0, &m_stream, 2, 5, 1), E_INVALIDARG);
        QCOMPARE(config->configure(0, -1, 0, nullptr, 2, 24, 1), E_POINTER);
        // An unknown stream only has to fail; no particular code is required.
        QVERIFY(FAILED(config->configure(0, -1, 0, &unknown, 2, 24, 1)));
        CComPtr<IH264Decoder> decoder;
        QCOMPARE(config.QueryInterface(&decoder), S_OK);
        DecodedFrame frame{};
        QCOMPARE(decoder->decodeFrame(frameTime(0), &frame), E_NOT_VALID_STATE);
    }

    // A stored rate replaces the one from the SPS only when it is plausible: 0, 1e9 and 1e-300 all
    // fall back to the SPS's 25, and interlaced material also reports 25.
    void streamInfo_data()
    {
        QTest::addColumn<double>("stored");
        QTest::addColumn<bool>("interlaced");
        QTest::addColumn<double>("rate");
        QTest::newRow("rate from the SPS") << -1.0 << false << 25.0;
        QTest::newRow("stored rate wins") << 50.0 << false << 50.0;
        QTest::newRow("stored 0 ignored") << 0.0 << false << 25.0;
        QTest::newRow("stored huge ignored") << 1e9 << false << 25.0;
        QTest::newRow("stored 1e-300 ignored") << 1e-300 << false << 25.0;
        QTest::newRow("interlaced") << -1.0 << true << 25.0;
    }
    void streamInfo()
    {
        QFETCH(double, stored);
        QFETCH(bool, interlaced);
        QFETCH(double, rate);
        mediasamples::EncoderSettings settings;
        settings.frames = 8;
        settings.interlaced = interlaced;
        const auto encoded = mediasamples::encode(settings);
        // The data tag names the stream, so each row writes a stream of its own.
        const GUID stream = createStream(m_server, {QTest::currentDataTag(), 7, stored});
        QCOMPARE(writeRecords(m_server, stream, records(encoded)), S_OK);
        Decoder d(stream);
        QCOMPARE(d.configured, S_OK);
        H264StreamInfo info{};
        QCOMPARE(d.decoder->getStreamInfo(&info), S_OK);
        QCOMPARE(info.frameRate, rate);
        QCOMPARE(info.progressive != 0, !interlaced);
        QCOMPARE(info.width, UINT32(kWidth));
        QCOMPARE(info.height, UINT32(kHeight));
        DecodedFrame record{};
        QByteArray nv12;
        QCOMPARE(d.nv12(frameTime(3), &nv12, &record), S_OK);
        // Interlaced material reports field order 1, progressive -1.
        QCOMPARE(record.fieldOrder, interlaced ? 1 : -1);
    }

    // Forward play decodes every frame exactly once and shows each frame's own picture.
    void sequentialPlayDecodesEachFrameOnce_data()
    {
        QTest::addColumn<bool>("dense");
        QTest::newRow("sparse video channel") << false;
        QTest::newRow("dense video channel") << true;
    }
    // The hook counters are global to the process, so only their differences across this test are
    // compared.
    void sequentialPlayDecodesEachFrameOnce()
    {
        QFETCH(bool, dense);
        GUID stream = m_stream;
        if (dense) {
            stream = createStream(m_server, {QStringLiteral("Dense"), 7, -1, 0});
            QCOMPARE(writeRecords(m_server, stream, records(m_encoded)), S_OK);
        }
        const auto before = hooks::decodedPictures();
        const auto unitsBefore = hooks::decodedAccessUnits();
        Decoder d(stream);
        QCOMPARE(d.configured, S_OK);
        H264StreamInfo info{};
        QCOMPARE(d.decoder->getStreamInfo(&info), S_OK);
        for (int n = 0; n < 64; ++n)
            checkFrame(d, n);
        // 64 pictures and 64 access units for 64 frames: none decoded twice and none skipped.
        QCOMPARE(hooks::decodedPictures() - before, 64u);
        QCOMPARE(hooks::decodedAccessUnits() - unitsBefore, 64u);
        // A time between two frames shows the earlier one; the same frame again decodes nothing.
        QByteArray nv12;
        DecodedFrame record{};
        // frameTime(63) + 200000 lies halfway into frame 63's 40 ms, so frame 63 comes back
        // without a new decode.
        QCOMPARE(d.nv12(frameTime(63) + kFrame / 2, &nv12, &record), S_OK);
        QCOMPARE(record.frameTime, frameTime(63));
        QCOMPARE(hooks::decodedPictures() - before, 64u);
    }

    // pictures counts what the jump to `to` decodes once `from` is shown; the counts follow from
    // groups starting at frames 0, 25 and 50: 2 to 30 decodes 25..30 (6), 26 to 30 goes on with
    // 27..30 (4), 0 to 63 decodes 50..63 (14), and 31 back to 30 restarts at 25 (6).
    void seek_data()
    {
        QTest::addColumn<int>("from");
        QTest::addColumn<int>("to");
        QTest::addColumn<int>("pictures"); // decoded for the seek
        QTest::newRow("back into the first group") << 40 << 3 << 4;
        QTest::newRow("onto a key frame") << 2 << 50 << 1;
        QTest::newRow("past a key frame") << 2 << 30 << 6;
        QTest::newRow("forward within a group") << 26 << 30 << 4;
        QTest::newRow("same frame") << 30 << 30 << 0;
        QTest::newRow("last frame") << 0 << 63 << 14;
        QTest::newRow("one frame back") << 31 << 30 << 6;
    }
    void seek()
    {
        QFETCH(int, from);
        QFETCH(int, to);
        QFETCH(int, pictures);
        Decoder d(m_stream);
        QCOMPARE(d.configured, S_OK);
        checkFrame(d, from);
        const auto before = hooks::decodedPictures();
        checkFrame(d, to);
        QCOMPARE(int(hooks::decodedPictures() - before), pictures);
    }

    // Any order of times gives each frame its own picture.
    void shuffledOrder()
    {
        std::vector<int> order(64);
        std::iota(order.begin(), order.end(), 0);
        // The fixed seed gives the same order on each run, so a failure repeats.
        std::shuffle(order.begin(), order.end(), std::mt19937(16));
        Decoder d(m_stream);
        for (int n : order)
            checkFrame(d, n);
    }

    // Key frame after key frame decodes only the key frames once the pattern shows.
    void keyFramesOnly()
    {
        Decoder d(m_stream);
        checkFrame(d, 0);
        for (int n : {25, 50}) {
            const auto before = hooks::decodedAccessUnits();
            checkFrame(d, n);
            QCOMPARE(int(hooks::decodedAccessUnits() - before), 1);
        }
        // Back to forward play from there.
        for (int n = 51; n < 56; ++n)
            checkFrame(d, n);
        // Back to 25 and on to 26: the key-frame jumps must leave a state from which a group's
        // following frame still decodes.
        checkFrame(d, 25);
        checkFrame(d, 26);
    }

    void noFrameAtTheTime()
    {
        Decoder d(m_stream);
        DecodedFrame frame{};
        // kBase - 1 lies before the first record, so there is no frame at that time.
        QCOMPARE(d.decoder->decodeFrame(kBase - 1, &frame), nyx::codecs::kFrameNotFound);
        QCOMPARE(d.decoder->decodeFrame(frameTime(5), nullptr), E_POINTER);
    }

    // A recording cut in the middle of a group: frames before its first key frame have nothing to
    // decode from; the key frame and what follows decode as in the whole stream.
    void framesBeforeTheFirstKeyFrame()
    {
        // The "marked" row writes key-frame marks with the records; the other leaves them out, so
        // the decoder must find the IDR in the bytes.
        const bool marks = QTest::currentDataTag() == QByteArray("marked");
        const GUID stream = createStream(m_server, {QStringLiteral("Cut ") + QTest::currentDataTag()});
        // Packets 10..63 at their own times: the stream starts inside the first group, and its
        // first key frame is 25.
        QCOMPARE(writeRecords(m_server, stream, records(m_encoded, 10, 54), nullptr, marks), S_OK);
        Decoder d(stream);
        QCOMPARE(d.configured, S_OK);
        DecodedFrame frame{};
        // S_FALSE: a frame exists at the time but has nothing to decode from.
        QCOMPARE(d.decoder->decodeFrame(frameTime(12), &frame), S_FALSE);
        // Frame 27 before 25: the decoder must start from key frame 25 itself.
        checkFrame(d, 27);
        checkFrame(d, 25);
        // Frame 24 stays undecodable even after frame 25 has been decoded.
        QCOMPARE(d.decoder->decodeFrame(frameTime(24), &frame), S_FALSE);
        H264StreamInfo info{};
        QCOMPARE(d.decoder->getStreamInfo(&info), S_OK);
        QCOMPARE(info.width, UINT32(kWidth));
    }
    void framesBeforeTheFirstKeyFrame_data()
    {
        QTest::addColumn<int>("unused");
        QTest::newRow("marked") << 0;
        QTest::newRow("IDR found in the data") << 0;
    }

    // A record without a picture in it (damaged data, or parameter sets only) has no picture to show; its
    // group shows what decodes, and the groups after it their own frames.
    void recordWithoutPicture_data()
    {
        QTest::addColumn<QByteArray>("record");
        QTest::newRow("no start code") << QByteArray(700, '\x3C');
        const QByteArray &key = m_encoded.packets[0];
        const int sei = key.indexOf(QByteArray("\x00\x00\x01\x06", 4));
        // More than 8 bytes before the SEI means parameter sets precede it.
        QVERIFY(sei > 8);
        QTest::newRow("parameter sets only") << key.left(sei);
    }
    void recordWithoutPicture()
    {
        QFETCH(QByteArray, record);
        std::vector<Record> all = records(m_encoded);
        // Record 30 lies inside the group that starts at frame 25.
        all[30].video = record;
        const GUID stream = createStream(m_server, {QStringLiteral("Damaged ") + QTest::currentDataTag()});
        QCOMPARE(writeRecords(m_server, stream, all), S_OK);
        Decoder d(stream);
        checkFrame(d, 24);
        DecodedFrame frame{};
        for (int n = 25; n < 50; ++n)
            QCOMPARE(d.decoder->decodeFrame(frameTime(n), &frame), n == 30 ? S_FALSE : S_OK);
        // The next group starts afresh at 50, so its pictures match the reference exactly.
        for (int n = 50; n < 64; ++n)
            checkFrame(d, n);
    }

    // A stream announcing pictures larger than 8192 x 4320 (a hostile camera) is refused before a
    // picture of its size is allocated, with the reason said; the size is read past scaling matrices
    // whatever their deltas hold.
    void picturesTooLarge_data()
    {
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("height");
        // A delta of 8 gives lists of 8 then -16; INT32_MAX gives a next scale of (8 + 2147483647)
        // & 255 = 7, so -7 follows; -8 ends each list at once.
        QTest::addColumn<qint64>("scalingDelta"); // 0: baseline, no scaling matrix
        QTest::addColumn<bool>("refused");
        QTest::newRow("16000 x 16000") << 16000 << 16000 << qint64(0) << true;
        QTest::newRow("8192 x 4336") << 8192 << 4336 << qint64(0) << true;
        QTest::newRow("8208 x 16") << 8208 << 16 << qint64(0) << true;
        QTest::newRow("4320 x 8192") << 4320 << 8192 << qint64(0) << false;
        QTest::newRow("16000 x 16000, scaling matrices") << 16000 << 16000 << qint64(8) << true;
        QTest::newRow("16000 x 16000, scaling delta 2^31-1") << 16000 << 16000 << qint64(INT32_MAX) << true;
        QTest::newRow("4320 x 8192, scaling matrices") << 4320 << 8192 << qint64(-8) << false;
    }
    void picturesTooLarge()
    {
        QFETCH(int, width);
        QFETCH(int, height);
        QFETCH(qint64, scalingDelta);
        QFETCH(bool, refused);
        craftedh264::SpsOptions sps;
        sps.firstScalingDelta = scalingDelta;
        const QByteArray unit = craftedh264::accessUnit(unsigned(width), unsigned(height), sps);
        std::vector<Record> all;
        // Four identical key-frame records, so frame 2 decodes from its own unit.
        for (int n = 0; n < 4; ++n)
            all.push_back({frameTime(n), unit, true});
        const GUID stream = createStream(m_server, {QStringLiteral("Huge ") + QTest::currentDataTag()});
        QCOMPARE(writeRecords(m_server, stream, all), S_OK);
        Decoder d(stream);
        QCOMPARE(d.configured, S_OK);
        // ignoreMessage also fails the test if the expected warning, naming the announced size,
        // never comes.
        if (refused)
            QTest::ignoreMessage(
                QtWarningMsg, QRegularExpression(QStringLiteral("announces %1x%2 pictures.*larger than the "
                                                                "8192x4320 the decoder takes: refused")
                                                     .arg(width)
                                                     .arg(height)));
        H264StreamInfo info{};
        const HRESULT hr = d.decoder->getStreamInfo(&info);
        // Refusal must come from getStreamInfo and again from decodeFrame; accepted sizes only
        // must not give kPictureTooLarge, since their slice data is filler.
        QCOMPARE(hr == nyx::codecs::kPictureTooLarge, refused);
        DecodedFrame frame{};
        QCOMPARE(d.decoder->decodeFrame(frameTime(2), &frame) == nyx::codecs::kPictureTooLarge, refused);
    }

    // While the stream is recorded, a frame whose picture needs frames not yet written is pending;
    // once recording stops it decodes.
    void recordedStreamIsPending()
    {
        const GUID stream = createStream(m_server, {QStringLiteral("Recording")});
        CComPtr<IArchiveWriter> writer;
        // Frames 0..24 are written and the writer stays open, so the stream is still being
        // recorded.
        QCOMPARE(writeRecords(m_server, stream, records(m_encoded, 0, 25), std::addressof(writer)), S_OK);
        Decoder d(stream);
        QCOMPARE(d.configured, S_OK);
        // The archive lists frames once their bytes are on the disk, a moment after they are written.
        DecodedFrame frame{};
        // Retried for up to 10 s until the written frames are listed and frame 24 reports pending.
        QTRY_COMPARE_WITH_TIMEOUT(d.decoder->decodeFrame(frameTime(24), &frame), E_PENDING, 10000);
        // Frames that need nothing unwritten decode while recording goes on, and 24 stays pending
        // after.
        checkFrame(d, 10);
        QCOMPARE(d.decoder->decodeFrame(frameTime(24), &frame), E_PENDING);
        // Once recording stops, frames 23 and 24 decode.
        QCOMPARE(writer->Stop(), S_OK);
        checkFrame(d, 23);
        checkFrame(d, 24);
    }

    void hookAnswers_data()
    {
        QTest::addColumn<HRESULT>("forced");
        QTest::newRow("pending") << E_PENDING;
        QTest::newRow("no frame") << S_FALSE;
        QTest::newRow("failure") << E_FAIL;
    }
    // The hook sees each requested time and forces the answer for frame 6 only; frame 7 passes
    // through and decodes normally.
    void hookAnswers()
    {
        QFETCH(HRESULT, forced);
        Decoder d(m_stream);
        checkFrame(d, 5);
        int asked = 0;
        {
            hooks::ScopedDecodeHook hook([&](LONGLONG time) {
                ++asked;
                return time == frameTime(6) ? forced : S_OK;
            });
            DecodedFrame frame{};
            QCOMPARE(d.decoder->decodeFrame(frameTime(6), &frame), forced);
            QCOMPARE(d.decoder->decodeFrame(frameTime(6), &frame), forced);
            checkFrame(d, 7);
        }
        // Three answers for three decodeFrame calls: the forced result for frame 6 is asked again
        // on the repeat, not remembered.
        QCOMPARE(asked, 3);
        // The forced answers left the decoding where it was: going on decodes one picture a frame.
        const auto before = hooks::decodedPictures();
        checkFrame(d, 8);
        // With the hook gone, frame 8 costs exactly one picture, so the forced answers did not
        // reset the decoding.
        QCOMPARE(int(hooks::decodedPictures() - before), 1);
    }

    // A stream whose size grows: the larger frames are refused by a destination sized for the first.
    void largerFrameNeverOverrunsTheDestination()
    {
        mediasamples::EncoderSettings small, large;
        small.frames = large.frames = 5;
        large.width = 640;
        large.height = 480;
        large.firstNumber = 5;
        const auto first = mediasamples::encode(small), second = mediasamples::encode(large);
        std::vector<Record> all = records(first);
        for (int i = 0; i < 5; ++i)
            all.push_back({frameTime(5 + i), second.packets[i], second.keys[i]});
        const GUID stream = createStream(m_server, {QStringLiteral("Growing")});
        QCOMPARE(writeRecords(m_server, stream, all), S_OK);
        Decoder d(stream);
        H264StreamInfo info{};
        QCOMPARE(d.decoder->getStreamInfo(&info), S_OK);
        // The stream info reports the first size, 320 × 240.
        QCOMPARE(info.width, UINT32(kWidth));

        QByteArray nv12;
        DecodedFrame record{};
        // A 640 × 480 frame into a 320 × 240 buffer is refused, the record still gives its width,
        // and the destination keeps all its 0x5A bytes.
        QCOMPARE(d.nv12(frameTime(7), &nv12, &record), E_NOT_SUFFICIENT_BUFFER);
        QCOMPARE(record.width, 640u);
        QCOMPARE(nv12, QByteArray(kWidth * kHeight * 3 / 2, '\x5A'));
        // Sized for the frame, it converts.
        QCOMPARE(d.nv12(frameTime(7), &nv12, &record, 640, 480), S_OK);
        QCOMPARE(mediasamples::readNumber(reinterpret_cast<const uint8_t *>(nv12.constData()), 640, 640), 7);
    }
};

QTEST_GUILESS_MAIN(tst_H264Decoder)
#include "tst_h264decoder.moc"
