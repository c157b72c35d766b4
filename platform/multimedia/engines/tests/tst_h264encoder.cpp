// The H.264 encoder: its stream decodes with libavcodec to the pictures given (read back through
// their time strips), with an IDR picture and in-band SPS/PPS exactly once per second.
#include "h264testdecoder.h"
#include "multimedia/engines/h264decoder.h"
#include "multimedia/engines/h264encoder.h"
#include "multimedia/engines/runningline.h"
#include "multimedia/engines/timestrip.h"

#include <QtTest>

extern "C" {
#include <libavutil/log.h>
}

using namespace nyx::multimedia;
using namespace nyx::multimedia::test;

class tst_H264Encoder : public QObject
{
    Q_OBJECT
private slots:
    void stream_data()
    {
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("height");
        QTest::addColumn<int>("rateNum");
        QTest::addColumn<QString>("preset");
        QTest::addColumn<int>("frames");
        // The GOP equals the frame rate, so key frames fall on frames 0, 25 and 50 at 25 fps, and
        // on 0, 30 and 60 at 30 fps.
        QTest::newRow("1080p25 superfast") << 1920 << 1080 << 25 << "superfast" << 60;
        QTest::newRow("360p25 ultrafast") << 640 << 360 << 25 << "ultrafast" << 80;
        QTest::newRow("360p30 ultrafast") << 640 << 360 << 30 << "ultrafast" << 70;
    }
    void stream()
    {
        QFETCH(int, width);
        QFETCH(int, height);
        QFETCH(int, rateNum);
        QFETCH(QString, preset);
        QFETCH(int, frames);

        H264Encoder encoder;
        H264EncoderSettings settings;
        settings.width = width;
        settings.height = height;
        settings.frameRateNumerator = rateNum;
        settings.preset = preset;
        QVERIFY2(encoder.open(settings), qPrintable(encoder.errorString()));
        // The default gopLength of 0 must come back as one second of frames: 25 or 30 here.
        QCOMPARE(encoder.settings().gopLength, rateNum);

        RunningLine line(width, height, rateNum, 1);
        H264TestDecoder decoder;
        QVERIFY2(decoder.error.isEmpty(), qPrintable(decoder.error));
        const qint64 origin = 638000000000000000; // a FILETIME-sized time, as the station stamps frames
        QVector<qint64> times;
        QVector<DecodedPicture> pictures;
        for (int i = 0; i < frames; ++i) {
            Nv12Frame frame = line.frame(i);
            // Adding the large origin checks that 64-bit times survive encoding and decoding
            // without truncation.
            frame.time = origin + frame.time;
            // The frame's own time is drawn into its pixels, so each decoded picture can be
            // matched to the frame it came from.
            TimeStrip::draw(frame, quint64(frame.time));
            times.append(frame.time);
            const QVector<H264Packet> packets = encoder.encode(frame);
            QVERIFY2(encoder.errorString().isEmpty(), qPrintable(encoder.errorString()));
            // Zero latency: every frame comes out at once, as one packet.
            QCOMPARE(packets.size(), 1);
            const H264Packet &p = packets.first();
            QCOMPARE(p.time, frame.time);
            // For example, with rateNum 25 only frames 0, 25 and 50 are expected to be key frames.
            const bool expectKey = i % rateNum == 0;
            QVERIFY2(p.keyFrame == expectKey, qPrintable(QStringLiteral("frame %1").arg(i)));
            // NAL types 7, 8 and 5 are SPS, PPS and IDR slice in H.264; only key packets may
            // contain them.
            const QVector<int> types = nalTypes(p.data);
            // Annex-B output begins with a four- or three-byte start code.
            QVERIFY(p.data.startsWith(QByteArray("\0\0\0\1", 4)) ||
                    p.data.startsWith(QByteArray("\0\0\1", 3)));
            QCOMPARE(types.contains(7) && types.contains(8), expectKey);
            QCOMPARE(types.contains(5), expectKey);
            QCOMPARE(H264Decoder::isKeyFrame(p.data), expectKey);
            // SPS and PPS must come before the IDR slice, so a decoder starting at this packet can
            // decode it.
            if (expectKey)
                QVERIFY(types.indexOf(7) < types.indexOf(5) && types.indexOf(8) < types.indexOf(5));
            pictures += decoder.decode(p);
        }
        // In zero-latency mode the encoder holds nothing back, but the decoder may still hold
        // pictures, which decoder.flush() releases.
        QVERIFY(encoder.flush().isEmpty());
        pictures += decoder.flush();
        // Every frame sent must decode to exactly one picture, in the same order as the times
        // recorded.
        QCOMPARE(pictures.size(), frames);
        for (int i = 0; i < frames; ++i) {
            const DecodedPicture &pic = pictures[i];
            QCOMPARE(pic.width, width);
            QCOMPARE(pic.height, height);
            const auto strip =
                TimeStrip::read(reinterpret_cast<const uchar *>(pic.luma.constData()), width, width, height);
            QVERIFY2(strip.has_value(), qPrintable(QStringLiteral("picture %1 has no strip").arg(i)));
            QCOMPARE(qint64(*strip), times[i]);
            QCOMPARE(pic.time, times[i]);
            // The picture itself survives too: the running line is where it was drawn.
            const int x = line.lineX(i) + line.lineWidth() / 2;
            const int row = height / 2;
            // A tolerance of 40 luma levels absorbs lossy coding while still proving the line is
            // at the spot where it was drawn.
            QVERIFY(qAbs(int(uchar(pic.luma[row * width + x])) - RunningLine::LineLuma) < 40);
        }
    }

    void badInput_data()
    {
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("height");
        QTest::addColumn<int>("rateNum");
        QTest::addColumn<QString>("preset");
        // Every row must make open() fail and leave the encoder closed.
        QTest::newRow("odd width") << 641 << 360 << 25 << "ultrafast";
        QTest::newRow("no size") << 0 << 0 << 25 << "ultrafast";
        QTest::newRow("no rate") << 640 << 360 << 0 << "ultrafast";
        QTest::newRow("unknown preset") << 640 << 360 << 25 << "warp-speed";
    }
    void badInput()
    {
        QFETCH(int, width);
        QFETCH(int, height);
        QFETCH(int, rateNum);
        QFETCH(QString, preset);
        H264Encoder encoder;
        // The fields in order are width, height, rate numerator, denominator 1, gopLength 0 (the
        // default), bit rate, preset and threads 0.
        H264EncoderSettings settings{width, height, rateNum, 1, 0, 1000000, preset, 0};
        QVERIFY(!encoder.open(settings));
        QVERIFY(!encoder.errorString().isEmpty());
        QVERIFY(!encoder.isOpen());
        // encode() on an encoder that never opened returns nothing instead of touching libavcodec.
        QVERIFY(encoder.encode(Nv12Frame::create(640, 360)).isEmpty());
    }

    // libx264 tells its start (CPU, profile) and its closing statistics at the info level: one
    // encoder per input and run filled the station's terminal. Only warnings and errors come out.
    void saysOnlyWarnings()
    {
        // Every line libavcodec and libx264 say at the level a program prints (info), with its level.
        static QStringList said;
        // said is static because the callback is a capture-less lambda passed as a function
        // pointer; clearing it drops lines left from an earlier run.
        said.clear();
        // The log level and the callback are process-wide, so the level is saved here and restored
        // below.
        const int level = av_log_get_level();
        av_log_set_level(AV_LOG_INFO);
        av_log_set_callback([](void *object, int level, const char *format, va_list list) {
            // Mirrors the default callback's own filter, so only lines a program would print are
            // recorded.
            if (level > av_log_get_level())
                return;
            char line[1024];
            // A nonzero prefix makes av_log_format_line put the logging object's name in front,
            // which is what the "libx264" filter below matches.
            int prefix = 1;
            av_log_format_line(object, level, format, list, line, sizeof line, &prefix);
            // The level is stored as the first space-separated word, which the section() call
            // below reads back.
            said << QStringLiteral("%1 %2").arg(level).arg(QString::fromUtf8(line).trimmed());
        });
        {
            H264Encoder encoder;
            H264EncoderSettings settings;
            settings.width = 640;
            settings.height = 360;
            QVERIFY(encoder.open(settings));
            RunningLine line(640, 360, 25, 1);
            for (int i = 0; i < 30; ++i)
                QCOMPARE(encoder.encode(line.frame(i)).size(), 1);
            // Closing inside the callback's lifetime captures the closing statistics libx264
            // prints when it is freed.
            encoder.close();
        }
        av_log_set_callback(av_log_default_callback);
        av_log_set_level(level);
        QStringList info;
        // Larger av_log levels are less severe, so anything above AV_LOG_WARNING is info or
        // chattier.
        for (const QString &text : qAsConst(said))
            if (text.section(' ', 0, 0).toInt() > AV_LOG_WARNING && text.contains(QLatin1String("libx264")))
                info << text;
        QVERIFY2(info.isEmpty(), qPrintable(info.join('\n')));
    }

    void wrongFrameSize()
    {
        H264Encoder encoder;
        H264EncoderSettings settings;
        settings.width = 640;
        settings.height = 360;
        QVERIFY(encoder.open(settings));
        // A 320x180 frame given to a 640x360 encoder must be refused, with an error.
        QVERIFY(encoder.encode(RunningLine(320, 180, 25, 1).frame(0)).isEmpty());
        QVERIFY(!encoder.errorString().isEmpty());
        // After that refusal, a frame of the right size still encodes to one packet.
        QCOMPARE(encoder.encode(RunningLine(640, 360, 25, 1).frame(0)).size(), 1);
    }
};

QTEST_APPLESS_MAIN(tst_H264Encoder)
#include "tst_h264encoder.moc"
