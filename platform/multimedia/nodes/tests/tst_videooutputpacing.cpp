// VideoOutput paces a replay by the session's clock: a 2 s clip (50 frames, 40 ms apart, handed out
// as fast as the output asks, like a recording read from the archive) takes about 2 s at rate 1 and
// about half of that at rate 2, and every frame reaches the item; a camera that changes its picture
// size shows every picture, each at its own size.
#include "clipsourcenode.h"
#include "multimedia/engines/h264encoder.h"
#include "multimedia/mediasession.h"
#include "multimedia/nodes/mfframes.h"
#include "multimedia/nodes/videooutputnode.h"

#include <QElapsedTimer>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>
#include <QtTest>
#include <functional>

using namespace nyx::multimedia;

class tst_VideoOutputPacing : public QObject
{
    Q_OBJECT

    static constexpr int Frames = 50;

    // Milliseconds from the start of play until every frame of the clip reached the item (through a
    // VideoDecoder when the clip is H.264).
    // check looks at the session and the item once every frame came.
    qint64 playClip(double rate, IMFMediaType *type = nullptr, const QVector<CComPtr<IMFSample>> &clip = {},
                    const std::function<void(MediaSession *, VideoOutputNodeItem *)> &check = {})
    {
        QVector<CComPtr<IMFSample>> samples = clip;
        for (int i = 0; clip.isEmpty() && i < Frames; ++i) {
            Nv12Frame frame = Nv12Frame::create(320, 240);
            frame.fill(uchar(16 + i * 4), 128, 128);
            frame.time = i * 400000LL;
            frame.duration = 400000;
            samples.append(sampleFromFrame(frame));
        }
        GUID subtype = MFVideoFormat_NV12;
        if (type)
            type->GetGUID(MF_MT_SUBTYPE, &subtype);
        const QByteArray chain = subtype == MFVideoFormat_H264
                                     ? "    VideoDecoder { id: dec }\n"
                                       "    NodeConnection { from: src.output; to: dec.videoInput }\n"
                                       "    NodeConnection { from: dec.output; to: out.videoInput } } }"
                                     : "    NodeConnection { from: src.output; to: out.videoInput } } }";
        QQuickView view;
        view.engine()->addImportPath(qEnvironmentVariable("TUNDRA_BIN_DIR") + QStringLiteral("/plugins"));
        view.setResizeMode(QQuickView::SizeRootObjectToView);
        view.resize(320, 240);
        view.setSource(QUrl(QStringLiteral("data:")));
        QQmlComponent component(view.engine());
        component.setData(QByteArray("import QtQuick 2.12\nimport Multimedia 1.0\nimport PacingTest 1.0\n"
                                     "Item { anchors.fill: parent\n"
                                     "  property alias session: session; property alias clip: src; "
                                     "property alias output: out\n"
                                     "  VideoOutput { id: out; anchors.fill: parent }\n"
                                     "  MediaSession { id: session; autoPlay: true; rate: ") +
                              QByteArray::number(rate) + "\n    ClipSource { id: src }\n" + chain,
                          QUrl());
        QQuickItem *root = qobject_cast<QQuickItem *>(component.create());
        if (!root) {
            qWarning() << component.errorString();
            return -1;
        }
        root->setParentItem(view.contentItem());
        view.show();
        if (!QTest::qWaitForWindowExposed(&view))
            return -1;
        auto *session = root->property("session").value<MediaSession *>();
        auto *output = root->property("output").value<VideoOutputNodeItem *>();
        QElapsedTimer timer;
        root->property("clip").value<ClipSourceNode *>()->setClip(
            type ? type : nv12MediaType(320, 240, 25, 1).p, samples);
        // Playing begins once the clip's output is bound.
        if (!QTest::qWaitFor([&] { return session->isPlaying(); }, 20000))
            return -1;
        timer.start();
        const bool all = QTest::qWaitFor(
            [&] { return output->framesPresented() + output->framesDropped() >= Frames; }, 30000);
        const qint64 elapsed = timer.elapsed();
        qInfo() << "rate" << rate << ":" << elapsed << "ms," << output->framesPresented() << "shown,"
                << output->framesDropped() << "dropped";
        if (all && check)
            check(session, output);
        delete root;
        return all ? elapsed : -1;
    }

private slots:
    void initTestCase() { qmlRegisterType<ClipSourceNode>("PacingTest", 1, 0, "ClipSource"); }

    void playsAtTheClocksRate()
    {
        const qint64 normal = playClip(1.0);
        QVERIFY2(normal >= 1500 && normal <= 6000, qPrintable(QString::number(normal)));
        const qint64 doubled = playClip(2.0);
        QVERIFY2(doubled >= 700 && doubled < normal * 3 / 4, qPrintable(QString::number(doubled)));
    }

    // A camera whose pictures grow mid-stream (160 x 120, then 320 x 240): the decoder's new output
    // type reaches the output behind the pictures of the old size it already holds, so every picture
    // is shown at its own size and none is refused.
    void showsACameraThatChangesSize()
    {
        QVector<CComPtr<IMFSample>> samples;
        for (const QSize size : {QSize(160, 120), QSize(320, 240)}) {
            H264Encoder encoder;
            H264EncoderSettings settings;
            settings.width = size.width();
            settings.height = size.height();
            settings.preset = QStringLiteral("ultrafast");
            QVERIFY(encoder.open(settings));
            QVector<H264Packet> packets;
            for (int i = 0; i < Frames / 2; ++i) {
                Nv12Frame frame = Nv12Frame::create(size.width(), size.height());
                frame.fill(uchar(16 + i * 8), 128, 128);
                frame.time = i * 400000LL;
                frame.duration = 400000;
                packets += encoder.encode(frame);
            }
            packets += encoder.flush();
            for (H264Packet p : packets) {
                p.time = samples.size() * 400000LL;
                p.duration = 400000;
                samples.append(sampleFromPacket(p));
            }
        }
        QCOMPARE(samples.size(), Frames);
        int errors = -1;
        QSize shown;
        QVERIFY(playClip(1.0, h264MediaType(160, 120, 25, 1), samples,
                         [&](MediaSession *session, VideoOutputNodeItem *output) {
                             errors = session->sinkErrors();
                             shown = output->frameSize();
                         }) >= 0);
        QCOMPARE(errors, 0);
        QCOMPARE(shown, QSize(320, 240));
    }
};

QTEST_MAIN(tst_VideoOutputPacing)
#include "tst_videooutputpacing.moc"
