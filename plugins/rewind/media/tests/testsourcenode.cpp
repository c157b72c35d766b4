/*
 * Provides a one-stream H.264 media source for tests, wrapped as a media node. Frames come from a
 * mutex-guarded global list that setFrames replaces for every instance. Each sample request is
 * queued on the stream's message queue; produce then hands out the next frame as a sample timed at
 * index × frame duration, and MEEndOfStream once the list is used up. Start rewinds the stream and
 * queues the start events. create builds the source once and publishes a topology source node for
 * its video stream as the node's single output.
 */
#include "testsourcenode.h"

#include "com/comobject.h"
#include "multimedia/baseeventgenerator.h"
#include "multimedia/mediasourcenode.h"
#include "multimedia/mfmessagequeue.h"

#include <QCoreApplication>
#include <mutex>

namespace {
std::mutex g_mutex;
QVector<mediatest::EncodedFrame> g_frames;
// Sticky: once a request arrives on the application thread it stays true.
std::atomic<bool> g_guiRequest{false};

class TestSource;

class TestStream : public nyx::EventGeneratorOf<nyx::com::ComObject<IMFMediaStream>>
{
public:
    TestStream(IMFMediaSource *source, IMFStreamDescriptor *descriptor)
        : m_source(source), m_descriptor(descriptor)
    {
    }
    using EventGeneratorOf::eventsResult;
    ~TestStream() override { shutdownEvents(); }

    HRESULT GetMediaSource(IMFMediaSource **source) override
    {
        return CComPtr<IMFMediaSource>(m_source).CopyTo(source);
    }
    HRESULT GetStreamDescriptor(IMFStreamDescriptor **descriptor) override
    {
        return m_descriptor.CopyTo(descriptor);
    }
    HRESULT RequestSample(IUnknown *) override
    {
        if (QCoreApplication::instance() &&
            QThread::currentThread() == QCoreApplication::instance()->thread())
            g_guiRequest = true;
        // The lambda's reference keeps the stream alive until the queued produce runs.
        CComPtr<TestStream> self(this);
        return m_queue.push([self]() { return self->produce(); });
    }

    void shutdown()
    {
        shutdownEvents();
        m_source = nullptr;
    }
    void restart() { m_next = 0; }

private:
    HRESULT produce()
    {
        // A fresh copy is taken under the lock on each request, so setFrames takes effect from the
        // next request.
        const auto frames = TestSourceNode::frames();
        // Past the end, each further request yields another MEEndOfStream.
        if (m_next >= frames.size())
            return queueEvent(MEEndOfStream);
        const auto &frame = frames[m_next];
        auto sample = mediatest::makeSample(frame.bytes, m_next * mediatest::kFrameDuration,
                                            mediatest::kFrameDuration, frame.key);
        ++m_next;
        return queueObjectEvent(MEMediaSample, sample);
    }

    IMFMediaSource *m_source; // not counted: the source owns the stream
    CComPtr<IMFStreamDescriptor> m_descriptor;
    nyx::MFMessageQueue m_queue;
    int m_next = 0;
};

class TestSource : public nyx::EventGeneratorOf<nyx::com::ComObject<IMFMediaSource>>
{
public:
    explicit TestSource(int width)
    {
        // The height is three quarters of the width: 640 gives 480.
        auto type = mediatest::h264Type(static_cast<UINT32>(width), static_cast<UINT32>(width * 3 / 4));
        IMFMediaType *types[] = {type};
        CComPtr<IMFStreamDescriptor> descriptor;
        CComPtr<IMFMediaTypeHandler> handler;
        // Each step runs only if all earlier steps succeeded, so m_made holds the first failure.
        m_made = eventsResult();
        if (SUCCEEDED(m_made))
            m_made = MFCreateStreamDescriptor(1, 1, types, &descriptor);
        if (SUCCEEDED(m_made))
            m_made = descriptor->GetMediaTypeHandler(&handler);
        if (SUCCEEDED(m_made))
            m_made = handler->SetCurrentMediaType(type);
        IMFStreamDescriptor *descriptors[] = {descriptor};
        if (SUCCEEDED(m_made))
            m_made = MFCreatePresentationDescriptor(1, descriptors, &m_descriptor);
        if (FAILED(m_made))
            return;
        m_descriptor->SelectStream(0);
        // Attach takes over the new stream's reference; the stream keeps only a raw pointer back
        // to the source.
        m_stream.Attach(new TestStream(this, descriptor));
        m_made = m_stream->eventsResult();
    }
    // Whether the source and its stream could be made.
    HRESULT made() const { return m_made; }
    ~TestSource() override { shutdownEvents(); }

    HRESULT GetCharacteristics(DWORD *characteristics) override
    {
        *characteristics = 0;
        return S_OK;
    }
    HRESULT CreatePresentationDescriptor(IMFPresentationDescriptor **descriptor) override
    {
        return m_descriptor->Clone(descriptor);
    }
    HRESULT Start(IMFPresentationDescriptor *, const GUID *, const PROPVARIANT *) override
    {
        // Resetting the stream means each Start replays from the first frame.
        m_stream->restart();
        queueObjectEvent(MENewStream, static_cast<IMFMediaStream *>(m_stream));
        queueEvent(MESourceStarted);
        // Start returns the result of queuing MEStreamStarted on the stream.
        return m_stream->QueueEvent(MEStreamStarted, GUID_NULL, S_OK, nullptr);
    }
    HRESULT Stop() override { return queueEvent(MESourceStopped); }
    HRESULT Pause() override { return MF_E_INVALID_STATE_TRANSITION; }
    HRESULT Shutdown() override
    {
        // The stream is shut down first and drops its pointer back to the source.
        m_stream->shutdown();
        return shutdownEvents();
    }

private:
    HRESULT m_made = S_OK;
    CComPtr<IMFPresentationDescriptor> m_descriptor;
    CComPtr<TestStream> m_stream;
};
} // namespace

TestSourceNode::TestSourceNode(QObject *parent) : MediaNode(parent)
{
    setOutputCount(1);
    requestCreate();
}

TestSourceNode::~TestSourceNode()
{
    // The topology nodes are cleared before the source is shut down.
    clearMfNodes();
    if (m_source)
        m_source->Shutdown();
}

void TestSourceNode::setFrames(const QVector<mediatest::EncodedFrame> &frames)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    g_frames = frames;
}

QVector<mediatest::EncodedFrame> TestSourceNode::frames()
{
    std::lock_guard<std::mutex> lock(g_mutex);
    return g_frames;
}

bool TestSourceNode::requestedOnGuiThread()
{
    return g_guiRequest;
}

void TestSourceNode::create()
{
    // Only the first call builds a source; later calls do nothing.
    if (m_source)
        return;
    setStatus(StatusCreating);
    CComPtr<TestSource> source;
    source.Attach(new TestSource(m_width));
    // On failure the node reports an error, and the source is released when the CComPtr goes out
    // of scope.
    if (FAILED(source->made())) {
        setStatus(StatusError);
        return;
    }
    m_source = source.p;
    auto descriptor = getCleanPresentationDescriptor(m_source);
    DWORD index = 0;
    // index receives the number of the video stream within the presentation descriptor.
    auto node = createMediaSourceNode(m_source, descriptor, MFMediaType_Video, &index);
    if (!node) {
        setStatus(StatusError);
        return;
    }
    addMfNode(node);
    output()->setMfNode(node, index);
    setStatus(StatusReady);
}
