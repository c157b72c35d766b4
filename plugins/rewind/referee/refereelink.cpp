/*
 * Runs a link to a judge-desk service over a COM message queue on its own thread, and keeps the
 * cameras, event types and events it reports. Init starts the thread; Run creates a hidden window
 * and a queue whose arrival notices come to that window as WM_REFEREE_ANSWER, and Loop turns the
 * window's messages into atomic flags that it then handles on the same thread. XML answers are
 * parsed into tables guarded by tableMutex, which callers on other threads read through the Get
 * methods. An event scan moves scanState from 1 (info asked) to 2 (ranges being requested) to 3
 * (all requested) and back to 0 (idle). Events made by CreateEvent wait in outgoing, guarded by
 * queueMutex, and are sent only while no scan runs.
 */
#include "refereelink.h"

#include "refereelogging.h"
#include "refereetext.h"

#include "referee/messagequeue.h"
#include "win32/debugoutput.h"
#include "win32/rpcuuid.h"
#include "win32/tickcount.h"

#include <algorithm>
#include <exception>
#include <limits>
#include <new>

namespace {
// The window class is shared by every link in the process; Run accepts that it may already be
// registered.
const char16_t kWindowClass[] = u"TUNDRA_WND_CLASS";
const char16_t kWindowName[] = u"TUNDRA_WINDOW";
// Name of the service queue that every SendMesage call addresses.
const char16_t kRefereeQueue[] = u"JudgeDesk";
constexpr UINT_PTR kTimerId = 1;
// Passed as the class-context argument of CoCreateInstance.
constexpr DWORD kServerContext = 23;
// FindNearestEvent moves a new event's time onto an existing event when the two are at most this
// far apart.
constexpr std::uint64_t kSnapDistance = 20000; // 2 ms in FILETIME units

// OutputDebugStringA takes narrow text, so the string is sent as UTF-8.
void debugOut(const QString &text)
{
    OutputDebugStringA(text.toUtf8().constData());
}

// Zero-padded to eight upper-case digits, so 0x1A gives "0000001A"; used for each 32-bit half of a
// 64-bit time.
QString hex8(std::uint32_t value)
{
    return QStringLiteral("%1").arg(value, 8, 16, QLatin1Char('0')).toUpper();
}

// The debugger texts print hexadecimal values in upper case.
QString hexUpper(std::uint32_t value)
{
    // Not padded, so 0x1A gives "1A".
    return QString::number(value, 16).toUpper();
}

// Keeps only the low 32 bits of a pointer or handle, for logging and for the LONG window argument
// of CreateQueue.
std::uint32_t low32(const void *p)
{
    return static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(p));
}

// Builds a log block listing every old name and then every new name, each with its position.
QString nameDump(const char *title, const QStringList &oldNames, const QStringList &newNames)
{
    QString dump = QStringLiteral("\nCRefereeLink::%1(changed):\n   --- OLD ---\n").arg(QLatin1String(title));
    for (int i = 0; i < oldNames.size(); ++i)
        dump += QStringLiteral("   old[%1]='%2'\n").arg(i).arg(oldNames[i]);
    dump += QLatin1String("   --- NEW ---\n");
    for (int i = 0; i < newNames.size(); ++i)
        dump += QStringLiteral("   new[%1]='%2'\n").arg(i).arg(newNames[i]);
    dump += QLatin1String("   --- END ---\n");
    return dump;
}

// The time prints its high half unpadded and its low half padded, so 0x100000002A shows as
// "0x10000002A".
QString eventLine(const char *side, int i, const RefereeEvent &e)
{
    return QStringLiteral("   %1[%2]: type=%3, comment='%4', time=0x%5%6\n")
        .arg(QLatin1String(side))
        .arg(i)
        .arg(e.typeIndex)
        .arg(e.comment)
        .arg(hexUpper(static_cast<std::uint32_t>(e.time >> 32)))
        .arg(hex8(static_cast<std::uint32_t>(e.time)));
}
} // namespace

// lastAnswerTick is backdated by 10 seconds, so IsAlive measures from well before construction
// until a first answer arrives.
CRefereeLink::CRefereeLink() : host(SysAllocString(u"localhost")), lastAnswerTick(GetTickCount() - 10000) {}

// Shutdown order matters: stop flag, WM_QUIT to wake GetMessage, join, and only then free the
// tables and the BSTRs that the thread passes to every Send.
CRefereeLink::~CRefereeLink()
{
    OutputDebugStringA("CRefereeLink::~CRefereeLink\n");
    stopFlag = 1;
    // A window made after this read sees stopFlag before it waits for messages.
    if (HWND w = m_window.load())
        PostMessageW(w, WM_QUIT, 0, 0);
    // Run must have returned before host and ownQueue are freed below.
    if (thread.joinable())
        thread.join();
    {
        std::lock_guard<std::mutex> lock(queueMutex);
        outgoing.clear();
    }
    {
        std::lock_guard<std::mutex> lock(tableMutex);
        cameras.clear();
        eventTypes.clear();
        events.clear();
    }
    scanBuffer.clear();
    SysFreeString(host);
    SysFreeString(ownQueue);
}

// host, the read counts and trace are set before the thread starts, because the thread reads them
// without any lock.
void CRefereeLink::Init(const QString &hostName, std::int32_t eventCount, std::int32_t eventSize,
                        bool traceOn)
{
    // A second Init while the thread runs changes nothing.
    if (thread.joinable())
        return;
    SysFreeString(host);
    host = nyx::com::toBstr(hostName);
    readEventCount = eventCount;
    readEventSize = eventSize;
    trace = traceOn;

    UUID uuid;
    RPC_WSTR uuidText = nullptr;
    QString name = QStringLiteral("TUNDRA2_");
    // If no UUID can be made, the queue name stays the bare "TUNDRA2_" prefix.
    if (UuidCreate(&uuid) == RPC_S_OK && UuidToStringW(&uuid, &uuidText) == RPC_S_OK) {
        name += QString::fromUtf16(uuidText);
        RpcStringFreeW(&uuidText);
    }
    SysFreeString(ownQueue);
    ownQueue = nyx::com::toBstr(name);
    // Started last, so the thread sees every value stored above.
    thread = std::thread(&CRefereeLink::ThreadEntry, this);
}

QString CRefereeLink::ownQueueName() const
{
    return nyx::com::fromBstr(ownQueue);
}

// Unsigned subtraction keeps the age right when GetTickCount wraps around; a stopped link is never
// alive.
bool CRefereeLink::IsAlive() const
{
    return stopFlag.load() == 0 && static_cast<DWORD>(GetTickCount() - lastAnswerTick.load()) < kAliveMs;
}

// Does no work itself: it only raises flags, which Loop handles once DispatchMessageW returns on
// the same thread. Before GWLP_USERDATA holds the link, these messages are dropped.
LRESULT CRefereeLink::WndProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_REFEREE_ANSWER || message == WM_REFEREE_SEND || message == WM_TIMER) {
        auto *link = reinterpret_cast<CRefereeLink *>(GetWindowLongPtrW(window, GWLP_USERDATA));
        if (link) {
            if (message == WM_REFEREE_ANSWER)
                link->answerPending = 1;
            else if (message == WM_REFEREE_SEND)
                link->eventsQueued = 1;
            else
                link->timerTick = 1;
        }
        return 0;
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

void CRefereeLink::ThreadEntry()
{
    // The link thread joins the multithreaded COM apartment for all queue calls.
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    try {
        Run();
    } catch (const std::exception &e) {
        qCCritical(lcRewind) << "CRefereeLink: link thread ended by an exception:" << e.what();
    } catch (...) {
        qCCritical(lcRewind) << "CRefereeLink: link thread ended by an exception";
    }
    CoUninitialize();
    // Set on every exit from Run, so IsAlive and CreateEvent see a link whose thread has ended.
    stopFlag = 1;
}

void CRefereeLink::Run()
{
    WNDCLASSW windowClass{};
    windowClass.style = 0;
    windowClass.lpfnWndProc = &CRefereeLink::WndProc;
    windowClass.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    windowClass.hbrBackground = static_cast<HBRUSH>(GetStockObject(NULL_BRUSH));
    windowClass.lpszClassName = kWindowClass;
    const ATOM atom = RegisterClassW(&windowClass);
    const DWORD registerError = GetLastError();
    debugOut(QStringLiteral("CRefereeLink::RegisterClass return %1, error=%2").arg(atom).arg(registerError));
    // A second link in the process (a reloaded engine) uses the class the first one registered.
    if (atom == 0 && registerError != ERROR_CLASS_ALREADY_EXISTS)
        return;

    // A 10×10 popup placed off screen and hidden below; it exists only to receive queue notices
    // and timer ticks.
    HWND window = CreateWindowExW(0, kWindowClass, kWindowName, WS_POPUP, -100, -100, 10, 10, nullptr,
                                  nullptr, nullptr, nullptr);
    debugOut(QStringLiteral("CRefereeLink::CreateWindow return %1, error=%2")
                 .arg(static_cast<std::int32_t>(low32(window)))
                 .arg(GetLastError()));
    if (!window)
        return;
    ShowWindow(window, SW_HIDE);
    // The link pointer is stored before any message is dispatched, so WndProc finds it from the
    // first timer tick on.
    SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    SetTimer(window, kTimerId, m_timerPeriod, nullptr);
    // Published only once set up; the destructor reads it to post WM_QUIT, and CreateEvent reads
    // it to post WM_REFEREE_SEND.
    m_window.store(window);

    CComPtr<IUnknown> queue;
    {
        CComPtr<IMessageQueueServer> server;
        const HRESULT hr = CoCreateInstance(CLSID_MessageQueueServer, nullptr, kServerContext,
                                            IID_IMessageQueueServer, reinterpret_cast<void **>(&server));
        debugOut(QStringLiteral("CRefereeLink::CoCreateInstance return 0x%1")
                     .arg(hexUpper(static_cast<std::uint32_t>(hr))));
        if (SUCCEEDED(hr) && server) {
            ULONG error = 0;
            LONG result = 0;
            // The server is given the window handle and WM_REFEREE_ANSWER, and the code relies on
            // it posting that message to the window when answers arrive. result is only logged;
            // success is judged by the returned queue below.
            server->CreateQueue(&error, &result, ownQueue, static_cast<LONG>(low32(window)),
                                WM_REFEREE_ANSWER, 0, 0, &queue);
            debugOut(QStringLiteral("CRefereeLink::CreateQueue return 0x%1, error=%2, ptr=0x%3")
                         .arg(hexUpper(static_cast<std::uint32_t>(result)))
                         .arg(static_cast<std::int32_t>(error))
                         .arg(hexUpper(low32(queue.p))));
            CComPtr<IMessageQueue> messageQueue;
            // The queue must answer as IMessageQueue, the interface every send and read below
            // uses.
            if (queue && SUCCEEDED(queue.QueryInterface(&messageQueue)) && messageQueue) {
                AskInfo(queue);
                OutputDebugStringA("\nCRefereeLink::START MESSAGE LOOP >>>\n");
                Loop(queue);
                OutputDebugStringA("\n>>> CRefereeLink::FINISH MESSAGE LOOP\n\n");
            }
        }
    }
    // Cleared before the window is destroyed, so CreateEvent stops posting to a handle about to go
    // away.
    m_window.store(nullptr);
    KillTimer(window, kTimerId);
    DestroyWindow(window);
    queue.Release();
}

// GetMessageW returns 0 for WM_QUIT and -1 on error; either ends the loop, as does a stop request
// seen before or after waiting.
void CRefereeLink::Loop(IUnknown *queue)
{
    MSG message;
    for (;;) {
        if (stopFlag)
            return;
        const BOOL got = GetMessageW(&message, nullptr, 0, 0);
        if (got == 0 || got == -1 || stopFlag)
            return;
        TranslateMessage(&message);
        DispatchMessageW(&message);
        // One bad answer or request must not end the link.
        try {
            // exchange(0) clears each flag as it is read, so a notice that comes during the
            // handling triggers another turn.
            if (answerPending.exchange(0))
                ReadAnswers(queue);
            if (timerTick.exchange(0)) {
                // The TimeInfo ping keeps answers coming for IsAlive. countdown is set to 10 by
                // AskInfo and by each scan request, so the eleventh tick without a request asks
                // for all info again.
                SendMesage(queue, QStringLiteral("TimeInfo"));
                if (--countdown < 0)
                    AskInfo(queue);
            }
            // Checked on every turn, which the timer makes steady; it ends a scan whose last
            // answers never came.
            if (scanState == 3 && !pending.empty() &&
                static_cast<DWORD>(GetTickCount() - lastAskTick) > kScanTimeoutMs)
                ScanEvents(queue);
            // While a scan runs, created events stay in outgoing, so UpdateEventList can merge
            // them into the rebuilt table.
            if (eventsQueued && scanState == 0)
                FlushEvents(queue);
        } catch (const std::exception &e) {
            qCWarning(lcRewind) << "CRefereeLink: message handling failed:" << e.what();
        } catch (...) {
            qCWarning(lcRewind) << "CRefereeLink: message handling failed";
        }
    }
}

// Every call draws a new message number, whether or not the send works. A send counts as done only
// with S_OK, a zero error and a status of 1.
bool CRefereeLink::SendMesage(IUnknown *queue, const QString &text)
{
    CComPtr<IMessageQueue> messageQueue;
    if (!queue || FAILED(queue->QueryInterface(&messageQueue.p)) || !messageQueue)
        return false;
    const std::int32_t number = ++messageCounter;
    CComBSTR textBstr(text);
    CComBSTR target(kRefereeQueue);
    // A failed BSTR allocation is thrown, so the caller's handler sees it.
    if (!textBstr.m_str || !target.m_str)
        throw std::bad_alloc();
    LONG status = 1;
    LONG error = 0;
    const HRESULT hr = messageQueue->Send(&status, &error, number, 0, 0, host, target, textBstr, ownQueue);
    if (hr != S_OK || error != 0 || status != 1) {
        debugOut(
            QStringLiteral("CRefereeLink::SendMesage('%1') to JudgeDesk with ERROR : res=0x%2, result=0x%3, "
                           "errCode=%4.\n")
                .arg(text)
                .arg(hexUpper(static_cast<std::uint32_t>(hr)))
                .arg(hexUpper(static_cast<std::uint32_t>(error)))
                .arg(status));
        return false;
    }
    if (trace)
        debugOut(QStringLiteral("CRefereeLink::SendMesage('%1') to JudgeDesk successfully.\n").arg(text));
    return true;
}

// Drains the queue while it reports pending messages; all four BSTRs of each message are freed
// whether or not it is used.
void CRefereeLink::ReadAnswers(IUnknown *queue)
{
    CComPtr<IMessageQueue> messageQueue;
    if (!queue || FAILED(queue->QueryInterface(&messageQueue.p)) || !messageQueue)
        return;
    LONG count = 0;
    LONG unused = 0;
    while (messageQueue->GetPendingCount(&count, &unused) == S_OK && count > 0) {
        LONG number = 0, reserved1 = 0, kind = 0, reserved2 = 0, reserved3 = 0, reserved4 = 0, reserved5 = 0;
        BSTR sender = nullptr, sourceQueue = nullptr, text = nullptr, ownQueueText = nullptr;
        const HRESULT hr =
            messageQueue->ReadMessage(&number, &reserved1, &kind, &reserved2, &reserved3, &reserved4,
                                      &reserved5, &sender, &sourceQueue, &text, &ownQueueText);
        QString answer;
        const bool isText = hr == S_OK && kind == kMessageKindText;
        if (isText)
            answer = nyx::com::fromBstr(text);
        SysFreeString(sender);
        SysFreeString(sourceQueue);
        SysFreeString(text);
        SysFreeString(ownQueueText);
        // Stops on a failed read, which would otherwise repeat while the pending count stays above
        // zero.
        if (hr != S_OK)
            return;
        // Only text messages that open with a JudgeDesk element count as answers; others are read
        // and dropped.
        if (!isText || !answer.startsWith(QLatin1String("<JudgeDesk")))
            continue;
        // Only real answers, TimeInfo replies among them, refresh the time that IsAlive checks.
        lastAnswerTick = GetTickCount();
        if (trace)
            debugOut(QStringLiteral("CRefereeLink::JudgeDesk_Answer=%1\n").arg(answer));
        // An answer that throws is dropped alone; the rest of the queue is still read.
        try {
            ParseAnswer(queue, answer);
        } catch (const std::exception &e) {
            qCWarning(lcRewind) << "CRefereeLink: answer dropped:" << e.what();
        }
    }
}

void CRefereeLink::ParseAnswer(IUnknown *queue, const QString &text)
{
    // A malformed answer is logged with its first 200 characters and has no effect on any table.
    if (!document.parse(text)) {
        const QString message =
            QStringLiteral("CRefereeLink::ParseAnswer - malformed answer dropped (0x%1): '%2'\n")
                .arg(hexUpper(static_cast<std::uint32_t>(document.lastResult())))
                .arg(text.left(200));
        debugOut(message);
        qCWarning(lcRewind).noquote() << message.trimmed();
        return;
    }
    const XmlNode *judgeDesk = document.findChild(QStringLiteral("JudgeDesk"));
    if (!judgeDesk)
        return;
    // TimeInfo replies carry nothing to store; their only effect is the liveness time set in
    // ReadAnswers.
    if (judgeDesk->findChild(QStringLiteral("TimeInfo")))
        return;
    // Only the first kind found is handled, in this order, so an answer holding both Cameras and
    // Events gives only cameras.
    if (const XmlNode *node = judgeDesk->findChild(QStringLiteral("Cameras")))
        ParseCameras(*node);
    else if (const XmlNode *node = judgeDesk->findChild(QStringLiteral("EventTypes")))
        ParseEventTypes(*node);
    else if (const XmlNode *node = judgeDesk->findChild(QStringLiteral("Events")))
        ParseEventsHeader(queue, *node);
    else if (judgeDesk->findChild(QStringLiteral("Event")))
        ParseEvents(queue, *judgeDesk);
    else
        debugOut(QStringLiteral("\nCRefereeLink::JudgeDesk_Answer='%1' is UNKNOWN !!!\n\n").arg(text));
}

// The table has one entry per child, non-Cam children included. A camera whose Num is not its
// position plus one is logged but still kept when Num lies in 1..count; a later camera with the
// same Num overwrites an earlier one. Entries that no camera fills stay default and marked
// invalid.
void CRefereeLink::ParseCameras(const XmlNode &node)
{
    // Without a PlayAudioCam attribute, camera 1 plays audio.
    std::int32_t playAudioCam = 1;
    node.decimalAttribute(QStringLiteral("PlayAudioCam"), playAudioCam);
    const DWORD tick = GetTickCount();
    const auto &children = node.children();
    const std::int32_t count = static_cast<std::int32_t>(children.size());
    std::vector<RefereeCamera> table(children.size());
    std::vector<bool> valid(children.size(), false);
    for (std::int32_t i = 0; i < count; ++i) {
        const XmlNode &cam = *children[static_cast<std::size_t>(i)];
        if (cam.name() != QLatin1String("Cam"))
            continue;
        std::int32_t num = 0;
        if (!cam.decimalAttribute(QStringLiteral("Num"), num))
            continue;
        if (num != i + 1) {
            debugOut(QStringLiteral("CRefereeLink::ParseCameras ERROR - camera[%1].num = %2 (must be %3)\n")
                         .arg(i)
                         .arg(num)
                         .arg(i + 1));
            if (num < 1 || num > count)
                continue;
        }
        const XmlAttribute *id = cam.findAttribute(QStringLiteral("Id"));
        GUID streamId;
        // A camera without an Id that parses as a GUID is skipped, and its entry stays invalid.
        if (!id || FAILED(CLSIDFromString(reinterpret_cast<LPCOLESTR>(id->text.utf16()), &streamId)))
            continue;
        RefereeCamera &camera = table[static_cast<std::size_t>(num - 1)];
        camera.name = cam.attributeText(QStringLiteral("Name"));
        camera.streamId = streamId;
        camera.begin =
            (static_cast<std::uint64_t>(parseHexText(cam.attributeText(QStringLiteral("TBeginHi")))) << 32) |
            parseHexText(cam.attributeText(QStringLiteral("TBeginLo")));
        camera.end =
            (static_cast<std::uint64_t>(parseHexText(cam.attributeText(QStringLiteral("TEndHi")))) << 32) |
            parseHexText(cam.attributeText(QStringLiteral("TEndLo")));
        // Cleared here; SetCamInfo sets it again when the camera's end time has grown since the
        // last report.
        camera.writing = 0;
        camera.receiveTick = tick;
        camera.playAudio = num == playAudioCam;
        valid[static_cast<std::size_t>(num - 1)] = true;
    }
    SetCamInfo(std::move(table), valid);
}

// The table counts as changed only when its size or some stream id differs. Even unchanged, it
// replaces the old one, so new end times and writing marks are kept.
void CRefereeLink::SetCamInfo(std::vector<RefereeCamera> table, const std::vector<bool> &valid)
{
    std::lock_guard<std::mutex> lock(tableMutex);
    bool changed = table.size() != cameras.size();
    if (!changed) {
        for (std::size_t i = 0; i < table.size(); ++i) {
            if (table[i].streamId == cameras[i].streamId) {
                // Same stream with a later end than before: the camera is marked as writing.
                if (table[i].end > cameras[i].end)
                    table[i].writing = 1;
            } else {
                changed = true;
            }
        }
    }
    if (changed) {
        QStringList oldNames, newNames;
        for (const RefereeCamera &c : cameras)
            oldNames << c.name;
        for (const RefereeCamera &c : table)
            newNames << c.name;
        debugOut(nameDump("SetCamInfo", oldNames, newNames));
        camsChanged = 1;
    }
    // Entries left empty (no number, bad id) and cameras without a begin time carry no start.
    bool found = false;
    // archiveStart becomes the earliest non-zero begin among valid cameras, e.g. begins 500, 300
    // and 0 give 300; with none, the old value stays.
    std::uint64_t earliest = 0;
    for (std::size_t i = 0; i < table.size(); ++i) {
        if (!valid[i] || table[i].begin == 0)
            continue;
        if (!found || table[i].begin < earliest)
            earliest = table[i].begin;
        found = true;
    }
    cameras = std::move(table);
    if (found)
        archiveStart = earliest;
    camsReceived = 1;
}

// A type's index is its position among all children plus one, so skipped children leave gaps: Type
// A, Other, Type B give indices 1 and 3. Names are trimmed, and blank ones are dropped.
void CRefereeLink::ParseEventTypes(const XmlNode &node)
{
    std::vector<RefereeEventType> table;
    const auto &children = node.children();
    for (std::size_t i = 0; i < children.size(); ++i) {
        const XmlNode &child = *children[i];
        if (child.name() != QLatin1String("Type"))
            continue;
        const QString name = child.attributeText(QStringLiteral("Name")).trimmed();
        if (name.isEmpty())
            continue;
        RefereeEventType type;
        type.index = static_cast<std::int32_t>(i + 1);
        type.name = name;
        type.nameLength = name.size();
        // Values held before Txt and Bg are read.
        std::uint32_t text = 0xFFFFFF;
        std::uint32_t background = 0;
        child.hexAttribute(QStringLiteral("Txt"), text);
        child.hexAttribute(QStringLiteral("Bg"), background);
        type.textColor = static_cast<std::int32_t>(text);
        type.backgroundColor = static_cast<std::int32_t>(background);
        table.push_back(type);
    }
    SetEventTypes(std::move(table));
}

// nameLength is not compared, being taken from the name. The table is replaced only on a change,
// while typesReceived is set on every answer.
void CRefereeLink::SetEventTypes(std::vector<RefereeEventType> table)
{
    std::lock_guard<std::mutex> lock(tableMutex);
    bool changed = table.size() != eventTypes.size();
    for (std::size_t i = 0; !changed && i < table.size(); ++i) {
        const RefereeEventType &a = eventTypes[i];
        const RefereeEventType &b = table[i];
        changed = a.index != b.index || a.name != b.name || a.backgroundColor != b.backgroundColor ||
                  a.textColor != b.textColor;
    }
    if (changed) {
        QStringList oldNames, newNames;
        for (const RefereeEventType &t : eventTypes)
            oldNames << t.name;
        for (const RefereeEventType &t : table)
            newNames << t.name;
        debugOut(nameDump("SetEventTypes", oldNames, newNames));
        eventTypes = std::move(table);
        typesChanged = 1;
        // Events are kept only with a type the table knows: those read before these types came
        // (their answer lost, or the types changed) are read again, the referee's StateChange
        // being the same.
        lastStateChange = -1;
    }
    typesReceived = 1;
}

// Each getter copies its table under tableMutex, so callers on other threads get a consistent
// snapshot.
std::vector<RefereeCamera> CRefereeLink::GetCameras() const
{
    std::lock_guard<std::mutex> lock(tableMutex);
    return cameras;
}

std::vector<RefereeEventType> CRefereeLink::GetEventTypes() const
{
    std::lock_guard<std::mutex> lock(tableMutex);
    return eventTypes;
}

std::vector<RefereeEvent> CRefereeLink::GetEvents() const
{
    std::lock_guard<std::mutex> lock(tableMutex);
    return events;
}

std::uint64_t CRefereeLink::GetArchiveStart() const
{
    std::lock_guard<std::mutex> lock(tableMutex);
    return archiveStart;
}

// Empties the tables and resets all flags; the link keeps running and refills them from later
// answers.
void CRefereeLink::Clear()
{
    {
        std::lock_guard<std::mutex> lock(tableMutex);
        cameras.clear();
        eventTypes.clear();
        events.clear();
        camsReceived = 0;
        camsChanged = 0;
        typesReceived = 0;
        typesChanged = 0;
        eventsReceived = 0;
        eventsChanged = 0;
    }
    // The emptied event table must be read again even if JudgeDesk's events did not change.
    lastStateChange = -1;
}

// ---- event scan -----------------------------------------------------------------------------

void CRefereeLink::AskInfo(IUnknown *queue)
{
    // The Events header that answers EventCount starts the next scan step in ParseEventsHeader.
    SendMesage(queue, QStringLiteral("EventTypes"));
    SendMesage(queue, QStringLiteral("CameraInfo"));
    SendMesage(queue, QStringLiteral("EventCount"));
    // In state 1 no created event is flushed and no Event answer is taken; only the Events header
    // moves the scan on.
    scanState = 1;
    OutputDebugStringA("\nCRefereeLink::ScanEvents - START -----\n");
    countdown = 10;
}

void CRefereeLink::ParseEventsHeader(IUnknown *queue, const XmlNode &node)
{
    // Every header starts a fresh scan, throwing away any partial one.
    scanBuffer.clear();
    pending.clear();
    nextIndex = 0;
    total = 0;
    // Stays -1 when the header has no StateChange, and the check below needs a value of at least
    // 0, so such a header always leads to a full scan.
    stateChange = -1;
    node.decimalAttribute(QStringLiteral("StateChange"), stateChange);
    if (stateChange >= 0 && stateChange == lastStateChange) {
        OutputDebugStringA("----- CRefereeLink::ScanEvents - FINISH - nothing changed.\n");
        scanState = 0;
        FlushEvents(queue);
        return;
    }
    scanState = 2;
    std::int32_t count = -1;
    // Only digits are read, so a negative count is one that overflowed.
    if (node.decimalAttribute(QStringLiteral("Count"), count) && count < 0)
        count = std::numeric_limits<std::int32_t>::max();
    // With a zero or missing count, only the final call below runs; it finds nothing to ask, so
    // the scan finishes at once and the table keeps only events still in outgoing.
    if (count > 0) {
        if (count > kMaxEventCount) {
            qCWarning(lcRewind) << "CRefereeLink::ScanEvents - event count" << count << "capped to"
                                << kMaxEventCount;
            count = kMaxEventCount;
        }
        total = count;
        scanBuffer.assign(static_cast<std::size_t>(count), RefereeEventSlot{});
        // At least 1, so the chunk count never divides by zero.
        const std::int32_t size = std::max(readEventSize, 1);
        const std::int32_t chunks = (count + size - 1) / size;
        // Count 95, size 10 and readEventCount 4 give 10 chunks and 4 requests sent now: 0..9,
        // 10..19, 20..29 and 30..39. One of them is the final call below.
        const std::int32_t inFlight = std::min(readEventCount, chunks);
        for (std::int32_t i = 0; i < inFlight - 1; ++i)
            ScanEvents(queue);
    }
    ScanEvents(queue);
}

// Each Event with an Index marks its place in the pending request that covers it; a repeated index
// is not counted twice. Events without an Index are ignored.
void CRefereeLink::ParseEvents(IUnknown *queue, const XmlNode &judgeDesk)
{
    // A late answer (or the rest of a split range) after the scan finished belongs to no scan.
    if (scanState != 2 && scanState != 3) {
        OutputDebugStringA("      CRefereeLink::ScanEvents - event answer outside a scan ignored\n");
        return;
    }
    const auto &children = judgeDesk.children();
    const int childCount = static_cast<int>(children.size());
    bool completed = false;
    for (int i = 0; i < childCount; ++i) {
        const XmlNode &child = *children[static_cast<std::size_t>(i)];
        if (child.name() != QLatin1String("Event"))
            continue;
        RefereeEventSlot slot;
        slot.typeName = child.attributeText(QStringLiteral("Name"));
        slot.comment = child.attributeText(QStringLiteral("Comment"));
        std::int32_t index = 0;
        if (!child.decimalAttribute(QStringLiteral("Index"), index))
            continue;
        // Requests cover ranges that do not overlap, so at most one matches.
        for (auto it = pending.begin(); it != pending.end(); ++it) {
            const std::int64_t offset = std::int64_t(index) - it->first;
            if (offset < 0 || offset >= std::int64_t(it->received.size()))
                continue;
            if (!it->received[std::size_t(offset)]) {
                it->received[std::size_t(offset)] = true;
                if (--it->remaining == 0) {
                    pending.erase(it);
                    completed = true;
                }
            }
            // erase invalidates it, which is why the loop leaves right away.
            break;
        }
        debugOut(QStringLiteral("      >>> CRefereeLink::ScanEvents[%1/%2] - parse event with index=%3\n")
                     .arg(i)
                     .arg(childCount)
                     .arg(index));
        if (const XmlNode *time = child.findChild(QStringLiteral("Time"))) {
            slot.time =
                (static_cast<std::uint64_t>(parseHexText(time->attributeText(QStringLiteral("THi")))) << 32) |
                parseHexText(time->attributeText(QStringLiteral("TLo")));
        }
        if (const XmlNode *fromStart = child.findChild(QStringLiteral("FromStart"))) {
            bool ok = false;
            const std::int64_t boardTime = parseBoardTime(fromStart->text(), &ok);
            if (ok)
                slot.boardTime = boardTime;
            else
                debugOut(
                    QStringLiteral("\nWrang board time format from ZEMBLA2: '%1'\n").arg(fromStart->text()));
        }
        // With a zero count there is no buffer, so events are parsed but not kept.
        if (scanBuffer.empty())
            continue;
        // Indexes are clamped into the buffer, so one past its end lands in its last slot.
        if (index < 0)
            index = 0;
        if (static_cast<std::size_t>(index) >= scanBuffer.size())
            index = static_cast<std::int32_t>(scanBuffer.size() - 1);
        scanBuffer[static_cast<std::size_t>(index)] = slot;
    }
    // The next request goes out when one is fully answered, so no more than readEventCount are in flight.
    if (completed)
        ScanEvents(queue);
}

// In state 2 each call sends one request and returns. Once all are sent, state 3 waits until
// pending is empty or kScanTimeoutMs has passed, then the scan finishes. Total 25 with
// readEventSize 10 asks 0..9, 10..19, then 20..24; total 21 ends with the single form
// "EventInfo20".
void CRefereeLink::ScanEvents(IUnknown *queue)
{
    bool timedOut = false;
    if (scanState == 2) {
        if (nextIndex < total) {
            const std::int32_t c = std::min(readEventSize, total - nextIndex);
            if (c < 2) {
                debugOut(
                    QStringLiteral("      CRefereeLink::ScanEvents - AskEventIndex=%1\n").arg(nextIndex));
                pending.push_back(PendingRequest{nextIndex, 1, std::vector<bool>(1, false)});
                SendMesage(queue, QStringLiteral("EventInfo%1").arg(nextIndex));
                nextIndex += 1;
            } else {
                debugOut(QStringLiteral("      CRefereeLink::ScanEvents - AskEventRange:%1..%2\n")
                             .arg(nextIndex)
                             .arg(nextIndex + c - 1));
                pending.push_back(PendingRequest{nextIndex, c, std::vector<bool>(std::size_t(c), false)});
                SendMesage(queue, QStringLiteral("EventRange(%1)(%2)").arg(nextIndex).arg(c));
                nextIndex += c;
            }
            countdown = 10;
            lastAskTick = GetTickCount();
            return;
        }
        scanState = 3;
        // From here on, nextIndex no longer points at an event; it counts down the early calls
        // made in state 3.
        nextIndex = readEventCount;
    }
    if (scanState == 3 && !pending.empty()) {
        // Before the timeout every call returns; the countdown only chooses whether the
        // outstanding count is logged.
        if (static_cast<DWORD>(GetTickCount() - lastAskTick) < kScanTimeoutMs) {
            nextIndex -= 1;
            if (nextIndex >= 0)
                return;
            debugOut(QStringLiteral("      CRefereeLink::ScanEvents - ask all, but not ready %1 events\n")
                         .arg(pending.size()));
            return;
        }
        debugOut(
            QStringLiteral("\nCRefereeLink::ScanEvents ERROR - don't receive answer for %1/%2 events !!!\n\n")
                .arg(pending.size())
                .arg(total));
        qCWarning(lcRewind).noquote()
            << QStringLiteral("\nCRefereeLink::ScanEvents ERROR - don't receive answer for "
                              "%1/%2 events !!! Decrease parameter 'ReadEvent' into "
                              "'rewind.ini'\n")
                   .arg(pending.size())
                   .arg(total);
        timedOut = true;
    }
    OutputDebugStringA("----- CRefereeLink::ScanEvents - FINISH successfully\n");
    // A scan that lost answers is not complete: the same StateChange is scanned again.
    if (!timedOut)
        lastStateChange = stateChange;
    pending.clear();
    UpdateEventList();
    scanState = 0;
    FlushEvents(queue);
}

// Matches when typeName begins with a type's name, ignoring case; the first such type in the table
// wins. It reads eventTypes, so callers hold tableMutex, and the pointer is good only while they
// do.
const RefereeEventType *CRefereeLink::FindEventType(const QString &typeName) const
{
    for (const RefereeEventType &type : eventTypes) {
        if (typeName.size() >= type.nameLength &&
            typeName.leftRef(type.nameLength).compare(type.name, Qt::CaseInsensitive) == 0)
            return &type;
    }
    return nullptr;
}

// Keeps the list ascending by time; an event whose time is already present replaces that one, so
// each time appears once.
void CRefereeLink::InsertEventSorted(std::vector<RefereeEvent> &list, const RefereeEvent &event)
{
    for (auto it = list.begin(); it != list.end(); ++it) {
        if (it->time < event.time)
            continue;
        if (it->time == event.time)
            *it = event;
        else
            list.insert(it, event);
        return;
    }
    list.push_back(event);
}

void CRefereeLink::UpdateEventList()
{
    {
        // Events still waiting to be sent go into the scan result, even if the referee's answers
        // did not yet include them. queueMutex is released before tableMutex is taken, so the two
        // are never held together.
        std::lock_guard<std::mutex> lock(queueMutex);
        for (const RefereeEvent &e : outgoing) {
            const RefereeEventSlot slot{e.typeName, e.comment, e.time, e.boardTime};
            auto it = std::find_if(scanBuffer.begin(), scanBuffer.end(),
                                   [&](const RefereeEventSlot &s) { return !(s.time < e.time); });
            if (it != scanBuffer.end() && it->time == e.time)
                *it = slot;
            else
                scanBuffer.insert(it, slot);
        }
    }
    std::lock_guard<std::mutex> lock(tableMutex);
    std::vector<RefereeEvent> list;
    for (const RefereeEventSlot &slot : scanBuffer) {
        const RefereeEventType *type = FindEventType(slot.typeName);
        // Slots with no matching type or no time are left out, including slots whose answer never
        // came.
        if (!type || slot.time == 0)
            continue;
        InsertEventSorted(list,
                          RefereeEvent{type->index, type->name, slot.comment, slot.time, slot.boardTime});
    }
    scanBuffer.clear();
    // Board time and type name are not compared, so a change in those alone keeps the old table.
    bool changed = list.size() != events.size();
    for (std::size_t i = 0; !changed && i < list.size(); ++i)
        changed = list[i].time != events[i].time || list[i].typeIndex != events[i].typeIndex ||
                  list[i].comment != events[i].comment;
    if (changed) {
        QString dump = QStringLiteral("\nCRefereeLink::UpdateEventList(changed):\n   --- OLD ---\n");
        for (std::size_t i = 0; i < events.size(); ++i)
            dump += eventLine("old", static_cast<int>(i), events[i]);
        dump += QLatin1String("   --- NEW ---\n");
        for (std::size_t i = 0; i < list.size(); ++i)
            dump += eventLine("new", static_cast<int>(i), list[i]);
        dump += QLatin1String("   --- END ---\n");
        debugOut(dump);
        events = std::move(list);
        eventsChanged = 1;
    }
    eventsReceived = 1;
}

// ---- event creation -------------------------------------------------------------------------

void CRefereeLink::FindNearestEvent(std::uint64_t &time) const
{
    // Takes the closest event within kSnapDistance, a later one winning a tie: with events at
    // 1,000,000 and 1,030,000, a time of 1,015,000 is 15,000 from each and becomes 1,030,000.
    // Callers hold tableMutex.
    const RefereeEvent *best = nullptr;
    std::uint64_t bestDistance = 0;
    for (const RefereeEvent &e : events) {
        // The larger value is subtracted from, so the unsigned distance never wraps.
        const std::uint64_t distance = e.time > time ? e.time - time : time - e.time;
        if (distance > kSnapDistance)
            continue;
        if (!best || distance <= bestDistance) {
            best = &e;
            bestDistance = distance;
        }
    }
    if (best)
        time = best->time;
}

bool CRefereeLink::CreateEvent(const QString &typeName, const QString &comment, std::uint64_t &time)
{
    // Fails once the thread has ended or was never started.
    if (!thread.joinable() || stopFlag)
        return false;
    RefereeEvent event;
    {
        std::lock_guard<std::mutex> lock(tableMutex);
        const RefereeEventType *type = FindEventType(typeName);
        if (!type)
            return false;
        // time is also an output: after snapping, an event made at an existing event's moment
        // replaces that one in the table.
        FindNearestEvent(time);
        // -1 stands for a board time the referee has not yet reported.
        event = RefereeEvent{type->index, type->name, cleanEventComment(comment), time, -1};
    }
    // Queued before it enters the table, so a scan that finishes in between still carries it.
    {
        std::lock_guard<std::mutex> lock(queueMutex);
        outgoing.push_back(event);
    }
    {
        std::lock_guard<std::mutex> lock(tableMutex);
        InsertEventSorted(events, event);
    }
    HWND w = m_window.load();
    if (!w)
        return !stopFlag; // still starting: the first idle turn of the loop sends it
    // The event is already queued and in the table, even if posting fails.
    return PostMessageW(w, WM_REFEREE_SEND, 0, 0) != FALSE;
}

void CRefereeLink::FlushEvents(IUnknown *queue)
{
    // queueMutex is held for the whole flush, so CreateEvent waits while events are sent. Each
    // event is removed from the queue before it is sent, whatever SendMesage returns.
    std::lock_guard<std::mutex> lock(queueMutex);
    eventsQueued = 0;
    while (!outgoing.empty()) {
        const RefereeEvent event = outgoing.front();
        outgoing.pop_front();
        SendCreateEvent(queue, event);
    }
}

void CRefereeLink::SendCreateEvent(IUnknown *queue, const RefereeEvent &event)
{
    // Type index 3 "Goal" at time 0x100000002A gives "CreateEvent3_Goal(Hi00000001)(Lo0000002A)"
    // followed by the comment.
    const QString text = QStringLiteral("CreateEvent") + QString::number(event.typeIndex) + QLatin1Char('_') +
                         event.typeName + QStringLiteral("(Hi") +
                         hex8(static_cast<std::uint32_t>(event.time >> 32)) + QStringLiteral(")(Lo") +
                         hex8(static_cast<std::uint32_t>(event.time)) + QLatin1Char(')') + event.comment;
    debugOut(QStringLiteral("\nCreateEvent::") + text + QStringLiteral("\n\n"));
    SendMesage(queue, text);
}
