/*
 * Drives a media graph node that plays an archive stream between two times. Setting the stream or
 * the start time calls requestCreate, while a new end time or quality goes straight to the live
 * source through IRewindSource. create checks the inputs and waits while the Range reports a size
 * of -1 or 0. It then hands a lambda holding copies of the stream's values to an Activator bound
 * to the stream's thread, which runs createRewindSource there. onActivated takes the result, shuts
 * down the replaced source, and rebuilds the audio and video topology nodes and output pins, audio
 * first.
 */
#include "rewindsource.h"

#include "irewindsource.h"
#include "rewindsourcelogging.h"
#include "rewindsourcemf.h"

#include "archivetime.h"
#include "playbacktuning.h"
#include "range.h"
#include "stream.h"
#include "streamupdater.h"

#include "com/guid.h"
#include "multimedia/mediasourcenode.h"
#include "win32/debugoutput.h"

#include <QThread>

namespace {
// Largest signed 64-bit value. It is the second argument given to toWin32FileTime for end times
// (start times get 0), and it is also what setEndTime receives for such a time.
constexpr quint64 kOpenEnd = 9223372036854775807ULL;

// The build step: runs on the stream's worker thread, with copies of what it needs from the
// Stream (never the Stream itself).
CComPtr<IUnknown> createRewindSource(QSharedPointer<StreamUpdater> updater, bool isAudio, int decoderKind,
                                     int decoderIndex, quint64 from, quint64 to)
{
    // step records how far the build got, so the failure log names the stage: 1 creating the
    // source, 2 opening the archive stream, 3 initialising, 4 returning.
    int step = 1;
    try {
        HRESULT hr = S_OK;
        // The constructor reports failure through hr rather than by throwing, so both hr and the
        // pointer are checked before use.
        CComPtr<RewindSourceMF> source(new RewindSourceMF(hr));
        if (FAILED(hr))
            throw ComException(hr, QStringLiteral("Error"));
        if (!source)
            throw ComException(E_POINTER, QStringLiteral("Null pointer"));
        step = 2;
        CComPtr<IRewindServer> server;
        // Attach adopts the returned pointer without an AddRef; the CComPtr releases it once when
        // it goes out of scope.
        if (updater)
            server.Attach(updater->server());
        if (!server)
            throw ComException(E_POINTER, QStringLiteral("Null pointer"));
        CComPtr<IArchiveStream> stream;
        // The archive stream is looked up by the updater's QUuid, converted to a COM GUID.
        hr = server->OpenStream(nyx::com::fromQUuid(updater->guid()), &stream);
        if (FAILED(hr))
            throw ComException(hr, QStringLiteral("Error"));
        step = 3;
        // from and to are the Win32 file times computed in create.
        hr = source->initialize(server, stream, isAudio, decoderKind, decoderIndex, from, to);
        if (FAILED(hr))
            throw ComException(hr, QStringLiteral("Error"));
        step = 4;
        // Handed out as IUnknown through the IMFMediaSourceEx base; onActivated queries it for
        // nyx::ISource.
        return CComPtr<IUnknown>(static_cast<IMFMediaSourceEx *>(source.p));
    } catch (const ComException &e) {
        // Every failure ends here: the caller gets a null pointer, and the log names the step that
        // failed.
        qCCritical(lcRewindSourceNode).nospace() << "createRewindSource, step=" << step << " ERROR:" << e;
        return nullptr;
    }
}

// Returns the IRewindSource face of the source, or null when there is no source or it lacks that
// interface. Every caller tests the result before use.
CComPtr<IRewindSource> rewindControl(nyx::ISource *source)
{
    CComPtr<IRewindSource> control;
    if (source)
        source->QueryInterface(IID_IRewindSource, reinterpret_cast<void **>(&control));
    return control;
}
} // namespace

// Both output signals follow outputsChanged, because the pin indexes are kept here. A Range size
// change may release a build that create left pending.
RewindSource::RewindSource(QObject *parent) : MediaNodeWithFrameHistory(parent), m_range(new Range(this))
{
    connect(this, &MediaNode::outputsChanged, this, &RewindSource::videoOutputChanged);
    connect(this, &MediaNode::outputsChanged, this, &RewindSource::audioOutputChanged);
    connect(m_range, &Range::sizeChanged, this, &RewindSource::onRangeSizeChanged);
}

// Deleting the range and the activator first disconnects their signals from this node before the
// source is shut down.
RewindSource::~RewindSource()
{
    delete m_range;
    m_range = nullptr;
    delete m_activator;
    m_activator = nullptr;
    // Shutdown comes before Release, for the reason given in shutDown.
    shutDown(m_source);
    m_source.Release();
}

// Static, so it can also close a replaced source that is no longer held in m_source. A null
// source, or one without IMFMediaSource, is left alone.
void RewindSource::shutDown(nyx::ISource *source)
{
    // The session's event loops on a source and its streams hold them until they shut down: a
    // source merely let go would live on, its archive reader with it.
    CComPtr<IMFMediaSource> media;
    if (source && SUCCEEDED(source->QueryInterface(IID_IMFMediaSource, reinterpret_cast<void **>(&media))))
        media->Shutdown();
}

void RewindSource::dropSource()
{
    // Nothing to play: the views behind see no stream rather than the last one's, and its reader
    // gives its segment back.
    if (m_activator)
        m_activator->cancel();
    // The topology nodes are cleared before the source behind them is shut down and released.
    clearMfNodes();
    shutDown(m_source);
    m_source.Release();
}

// The Range always receives the stream, even an unchanged one; only a different stream triggers a
// rebuild and streamChanged.
void RewindSource::setStream(Stream *stream)
{
    m_range->setStream(stream);
    if (stream == m_stream.data())
        return;
    m_stream = stream;
    requestCreate();
    emit streamChanged();
}

// As with setStream, the Range gets every value, while only a changed start time rebuilds the
// source.
void RewindSource::setFrom(const QDateTime &time)
{
    m_range->setFrom(time);
    if (time == m_from)
        return;
    m_from = time;
    requestCreate();
    emit timeFromChanged();
}

// Unlike setFrom, a new end time needs no rebuild. The live source, if there is one, is simply
// given the new end as a Win32 file time.
void RewindSource::setTo(const QDateTime &time)
{
    m_range->setTo(time);
    if (time == m_to)
        return;
    m_to = time;
    if (auto control = rewindControl(m_source))
        control->setEndTime(static_cast<LONGLONG>(toWin32FileTime(time, kOpenEnd)));
    emit timeToChanged();
}

// m_qualitySet is set even when the value is unchanged, so the next source built gets this quality
// instead of the tuning's default. tuningChanged follows because keyFramesOnly depends on the
// quality.
void RewindSource::setQuality(double quality)
{
    m_qualitySet = true;
    if (quality == m_quality)
        return;
    m_quality = quality;
    if (auto control = rewindControl(m_source))
        control->setQuality(quality);
    emit qualityChanged();
    emit tuningChanged();
}

// Read from the current tuning on each call; no field caches it.
double RewindSource::keyFrameOnlyRate() const
{
    return double(PlaybackTuning::current().IFrameOnlySpeedLimit);
}

// Before any quality is set, DefQuality stands in. Example: with Force2IFrame4Preview on,
// Quality4View 0.5 and a quality of 0.3, only key frames are decoded.
bool RewindSource::keyFramesOnly() const
{
    const PlaybackTuning &tuning = PlaybackTuning::current();
    const double quality = m_qualitySet ? m_quality : double(tuning.DefQuality);
    return tuning.Force2IFrame4Preview && quality < double(tuning.Quality4View);
}

// Cancels only through the activator; m_source is left as it is.
void RewindSource::cancel()
{
    if (m_activator)
        m_activator->cancel();
}

// Null until a source is built, or when the source lacks IRewindSource.
FrameHistory *RewindSource::frameHistory()
{
    auto control = rewindControl(m_source);
    return control ? control->frameHistory() : nullptr;
}

// Each early return drops the current source and sets StatusNone, so the views show nothing rather
// than an old range.
void RewindSource::create()
{
    emit tuningChanged();
    if (!m_stream) {
        qCCritical(lcRewindSourceNode) << "RewindSource::create ERROR #1 - No stream";
        OutputDebugStringA("\n\nRewindSource::create ERROR #1 - NO STREAM\n\n");
        dropSource();
        setStatus(StatusNone);
        return;
    }
    if (m_from.isNull() && m_to.isNull()) {
        // No range chosen yet: how every replay view starts, before the operator picks a time.
        qCDebug(lcRewindSourceNode) << "RewindSource::create #2 - empty times: no range to play yet";
        OutputDebugStringA("\n\nRewindSource::create ERROR #2 - EMPTY TIMES\n\n");
        dropSource();
        setStatus(StatusNone);
        return;
    }
    // Both times become Win32 file times, the start with 0 and the end with kOpenEnd as second
    // argument; the build uses exactly these values.
    const quint64 from = toWin32FileTime(m_from, 0);
    const quint64 to = toWin32FileTime(m_to, kOpenEnd);
    // Equal times are refused too: from == to fails this test, just as to < from does.
    if (!(from < to)) {
        qCCritical(lcRewindSourceNode) << "RewindSource::create ERROR #3 - wrang times: to < from";
        OutputDebugStringA("\n\nRewindSource::create ERROR #3 - WRANG TIMES: TO < FROM\n\n");
        dropSource();
        setStatus(StatusNone);
        return;
    }
    // The range moved: the source of the old one reads no more (the session waits for the new one).
    if (m_source)
        m_source->Disable();
    // A size of -1 or 0 is treated as no data yet. The build waits with m_createPending set, and
    // onRangeSizeChanged calls requestCreate when the size moves.
    if (m_range->size() == -1 || m_range->size() == 0) {
        setStatus(StatusCreating);
        m_createPending = true;
        return;
    }
    m_createPending = false;
    // Created on the first build that gets this far and reused afterwards; its activated signal
    // lands in onActivated.
    if (!m_activator) {
        m_activator = new Activator(m_stream->thread().data(), this);
        connect(m_activator, &Activator::activated, this, &RewindSource::onActivated);
    }
    // The lambda captures copies of the updater and the decoder settings, so the worker thread
    // never touches the Stream object itself.
    auto step = [updater = m_stream->updater(), isAudio = m_stream->isAudio(), kind = m_stream->decoderKind(),
                 index = m_stream->decoderIndex(), from,
                 to]() { return createRewindSource(updater, isAudio, kind, index, from, to); };
    setStatus(StatusCreating);
    m_activator->activate(createActivate(step));
}

// A negative error code means the build failed; the old pins are left as they were and only the
// status changes.
void RewindSource::onActivated(CComPtr<IUnknown> object, ComException error)
{
    if (error.getErrorCode() < 0) {
        qCCritical(lcRewindSourceNode) << "RewindSource:" << error;
        setStatus(StatusError);
        return;
    }
    try {
        // A null object, or one without ISource, leaves source null, and m_source then becomes
        // null.
        CComPtr<nyx::ISource> source;
        if (object)
            object->QueryInterface(nyx::IID_ISource, reinterpret_cast<void **>(&source));
        // The pins go over to the new source below; the session starts no route to the old one.
        CComPtr<nyx::ISource> replaced = m_source;
        m_source = source;
        // The same pointer is not shut down, since it stays in use as m_source.
        if (replaced != source)
            shutDown(replaced);
        // A fresh source starts with its own quality, so a quality set from QML is applied again
        // here.
        if (m_source && m_qualitySet) {
            if (auto control = rewindControl(m_source))
                control->setQuality(m_quality);
        }

        // Every build starts from no outputs: a stream that lost its video keeps no stale index.
        // The pins go straight over to the new objects (a new range of the same stream keeps its
        // format, and the decoders and views behind it stay as they are).
        dropMfNodes();
        m_videoOutput = -1;
        m_audioOutput = -1;
        CComPtr<IMFMediaSource> mediaSource;
        if (m_source)
            m_source->QueryInterface(IID_IMFMediaSource, reinterpret_cast<void **>(&mediaSource));
        CComPtr<IMFPresentationDescriptor> descriptor = getCleanPresentationDescriptor(mediaSource);
        DWORD videoIndex = 0;
        DWORD audioIndex = 0;
        CComPtr<IMFTopologyNode> videoNode =
            createMediaSourceNode(mediaSource, descriptor, MFMediaType_Video, &videoIndex);
        CComPtr<IMFTopologyNode> audioNode =
            createMediaSourceNode(mediaSource, descriptor, MFMediaType_Audio, &audioIndex);
        // Audio is added before video. With both present, audio is output 0 and video is output 1;
        // with video alone, video is output 0. count ends as the number of pins.
        int count = 0;
        if (audioNode) {
            // Only the streams that got a node are selected. A failed selection goes to the catch
            // below, which clears the nodes.
            if (FAILED(descriptor->SelectStream(audioIndex)))
                throw ComException(E_FAIL, QStringLiteral("Error"));
            m_audioOutput = 0;
            addMfNode(audioNode);
            count = 1;
        }
        if (videoNode) {
            if (FAILED(descriptor->SelectStream(videoIndex)))
                throw ComException(E_FAIL, QStringLiteral("Error"));
            m_videoOutput = count;
            addMfNode(videoNode);
            ++count;
        }
        setOutputCount(count);
        // A missing kind keeps its index at -1, and its pin is not set.
        if (NodeOutput *output = getOutput(m_audioOutput))
            output->setMfNode(audioNode, 0);
        if (NodeOutput *output = getOutput(m_videoOutput))
            output->setMfNode(videoNode, 0);
        emit videoOutputChanged();
        emit audioOutputChanged();
        setStatus(StatusReady);
    } catch (const ComException &e) {
        qCCritical(lcRewindSourceNode) << "RewindSource:" << e;
        clearMfNodes();
        setStatus(StatusError);
    }
}

// Only a build that waited on an empty range is retried; other size changes do nothing here.
void RewindSource::onRangeSizeChanged()
{
    if (m_createPending)
        requestCreate();
}
