/*
 * Collects what a live sink hands it. create() runs once the input has a connected type and builds
 * that sink. Its consume callback fills the shared State under State's mutex, and received() and
 * segmentEnds() read copies under the same mutex. The sink's single stream sink is wrapped in an
 * output topology node and registered on the input. The destructor clears those nodes before
 * shutting the sink down.
 */
#pragma once
// A test-only graph node that keeps every sample reaching its input (as a rendering sink asks: one
// at a time), with its bytes, time, clean-point flag and the frame size of the type it came under.

#include "multimedia/medianode.h"
#include "multimedia/nodes/livesink.h"
#include "multimedia/nodes/mfframes.h"

#include <QSize>

#include <chrono>
#include <mutex>
#include <thread>

class CollectorNode : public MediaNode
{
    Q_OBJECT
    Q_PROPERTY(NodeInput *input READ input CONSTANT)
public:
    struct Received
    {
        QByteArray bytes;
        qint64 time = 0;
        bool cleanPoint = false;
        QSize size;                // MF_MT_FRAME_SIZE of the stream's type for this sample
        CComPtr<IMFSample> sample; // for its attributes
    };

    explicit CollectorNode(QObject *parent = nullptr) : MediaNode(parent)
    {
        setInputCount(1);
        // Each change of the connected type asks for create() again, which does nothing once a
        // sink exists.
        connect(input(), &NodeInput::connectedMediaTypeChanged, this, &MediaNode::requestCreate);
    }
    ~CollectorNode() override
    {
        clearMfNodes();
        if (m_sink)
            m_sink->Shutdown();
    }
    NodeInput *input() const { return getInput(0); }
    QVector<Received> received() const
    {
        // Returns a copy taken under the lock, so the test can read while the sink's thread keeps
        // appending.
        std::lock_guard<std::mutex> lock(m_state->mutex);
        return m_state->received;
    }
    int segmentEnds() const
    {
        std::lock_guard<std::mutex> lock(m_state->mutex);
        return m_state->segmentEnds;
    }
    // Makes the consumer slow now and then: every nth sample takes ms longer (as a busy thread would).
    void setHiccup(int every, int ms)
    {
        std::lock_guard<std::mutex> lock(m_state->mutex);
        m_state->hiccupEvery = every;
        m_state->hiccupMs = ms;
    }
    void cancel() override {}
    void create() override
    {
        // A sink, once made, is kept: a later type change does not rebuild it.
        if (m_sink || !input()->getConnectedMfMediaType())
            return;
        nyx::multimedia::LiveSinkSpec spec;
        GUID major = GUID_NULL;
        input()->getConnectedMfMediaType()->GetGUID(MF_MT_MAJOR_TYPE, &major);
        spec.majorType = major;
        // The callbacks hold their own shared_ptr, so State outlives the node if the sink calls
        // them afterwards.
        auto state = m_state;
        spec.consume = [state](IMFSample *sample, IMFMediaType *type) {
            Received r;
            UINT32 width = 0, height = 0;
            // The size stays an empty QSize when there is no type or it has no frame size.
            if (type && SUCCEEDED(MFGetAttributeSize(type, MF_MT_FRAME_SIZE, &width, &height)))
                r.size = QSize(int(width), int(height));
            r.bytes = nyx::multimedia::sampleBytes(sample);
            LONGLONG time = 0;
            sample->GetSampleTime(&time);
            r.time = time;
            UINT32 clean = 0;
            // An absent CleanPoint attribute counts as false.
            r.cleanPoint = SUCCEEDED(sample->GetUINT32(MFSampleExtension_CleanPoint, &clean)) && clean;
            r.sample = sample;
            int hiccup = 0;
            {
                std::lock_guard<std::mutex> lock(state->mutex);
                state->received.append(r);
                // With hiccupEvery 10, the 10th, 20th, 30th… samples are followed by a sleep; the
                // sleep runs after the lock is released, so readers are not blocked.
                if (state->hiccupEvery > 0 && state->received.size() % state->hiccupEvery == 0)
                    hiccup = state->hiccupMs;
            }
            if (hiccup > 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(hiccup));
            return S_OK;
        };
        spec.endOfSegment = [state] {
            std::lock_guard<std::mutex> lock(state->mutex);
            ++state->segmentEnds;
        };
        m_sink = nyx::multimedia::createLiveSink(spec);
        CComPtr<IMFStreamSink> stream;
        CComPtr<IMFTopologyNode> node;
        // The sink is used as having one stream, at index 0.
        m_sink->GetStreamSinkByIndex(0, &stream);
        MFCreateTopologyNode(MF_TOPOLOGY_OUTPUT_NODE, &node);
        node->SetObject(stream);
        addMfNode(node);
        input()->setMfNode(node, 0);
        setStatus(StatusReady);
    }

private:
    struct State
    {
        mutable std::mutex mutex;
        QVector<Received> received;
        int segmentEnds = 0;
        int hiccupEvery = 0;
        int hiccupMs = 0;
    };
    std::shared_ptr<State> m_state = std::make_shared<State>();
    CComPtr<IMFMediaSink> m_sink;
};
