#pragma once
// An IMFMediaEventGenerator over a media event queue, for sinks, streams and sources to hold.

#include "com/comptr.h"
#include "mf/mf.h"
#include "multimedia/cunknown.h"

#include <utility>

namespace nyx {
class CBaseEventGenerator : public IMFMediaEventGenerator, public CUnknown
{
public:
    static HRESULT Create(CBaseEventGenerator **generator);

    NYX_DECLARE_IUNKNOWN(IMFMediaEventGenerator)
    HRESULT NonDelegatingQueryInterface(REFIID riid, void **object) override;

    HRESULT GetEvent(DWORD flags, IMFMediaEvent **event) override;
    HRESULT BeginGetEvent(IMFAsyncCallback *callback, IUnknown *state) override;
    HRESULT EndGetEvent(IMFAsyncResult *result, IMFMediaEvent **event) override;
    HRESULT QueueEvent(MediaEventType type, REFGUID extendedType, HRESULT status,
                       const PROPVARIANT *value) override;

    // An event whose value is an object (a sample, a stream).
    HRESULT QueueObjectEvent(MediaEventType type, HRESULT status, IUnknown *object);
    // MF_E_SHUTDOWN for every call afterwards; waiting callers are released.
    HRESULT Shutdown();

private:
    CBaseEventGenerator();
    ~CBaseEventGenerator() override;

    CComPtr<IMFMediaEventQueue> m_queue;
};

// IMFMediaEventGenerator for a media object (Base derives from the interface: a source, a stream, a
// stream sink) through a CBaseEventGenerator of its own. A generator that could not be made
// (eventsResult()) answers every call with MF_E_SHUTDOWN, as a shut-down one does.
template <class Base> class EventGeneratorOf : public Base
{
public:
    template <class... Args> explicit EventGeneratorOf(Args &&...args) : Base(std::forward<Args>(args)...)
    {
        m_eventsResult = CBaseEventGenerator::Create(&m_events);
    }

    HRESULT GetEvent(DWORD flags, IMFMediaEvent **event) override
    {
        return m_events ? m_events->GetEvent(flags, event) : MF_E_SHUTDOWN;
    }
    HRESULT BeginGetEvent(IMFAsyncCallback *callback, IUnknown *state) override
    {
        return m_events ? m_events->BeginGetEvent(callback, state) : MF_E_SHUTDOWN;
    }
    HRESULT EndGetEvent(IMFAsyncResult *result, IMFMediaEvent **event) override
    {
        return m_events ? m_events->EndGetEvent(result, event) : MF_E_SHUTDOWN;
    }
    HRESULT QueueEvent(MediaEventType type, REFGUID extendedType, HRESULT status,
                       const PROPVARIANT *value) override
    {
        return m_events ? m_events->QueueEvent(type, extendedType, status, value) : MF_E_SHUTDOWN;
    }

protected:
    // Why the generator could not be made; S_OK when it was.
    HRESULT eventsResult() const { return m_eventsResult; }
    HRESULT queueEvent(MediaEventType type, HRESULT status = S_OK, const PROPVARIANT *value = nullptr)
    {
        return m_events ? m_events->QueueEvent(type, GUID_NULL, status, value) : MF_E_SHUTDOWN;
    }
    HRESULT queueObjectEvent(MediaEventType type, IUnknown *object)
    {
        return m_events ? m_events->QueueObjectEvent(type, S_OK, object) : MF_E_SHUTDOWN;
    }
    HRESULT shutdownEvents() { return m_events ? m_events->Shutdown() : MF_E_SHUTDOWN; }

private:
    CComPtr<CBaseEventGenerator> m_events;
    HRESULT m_eventsResult = S_OK;
};
} // namespace nyx
