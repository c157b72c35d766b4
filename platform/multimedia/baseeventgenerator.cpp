/*
 * Implements CBaseEventGenerator, a COM object that forwards each IMFMediaEventGenerator call to a
 * Media Foundation event queue it owns. The constructor is private, so Create is the only way to
 * make one. Create hands out the object only once MFCreateEventQueue has succeeded, which means
 * m_queue is set in every instance it returns. The destructor shuts the queue down as well.
 */
#include "multimedia/baseeventgenerator.h"

namespace nyx {
CBaseEventGenerator::CBaseEventGenerator() : CUnknown("CBaseEventGenerator", nullptr) {}

CBaseEventGenerator::~CBaseEventGenerator()
{
    if (m_queue)
        m_queue->Shutdown();
}

HRESULT CBaseEventGenerator::Create(CBaseEventGenerator **generator)
{
    if (!generator)
        return E_POINTER;
    *generator = nullptr;
    // The CComPtr holds the new object's reference, so the early return on failure releases it.
    CComPtr<CBaseEventGenerator> made(new CBaseEventGenerator);
    const HRESULT hr = MFCreateEventQueue(&made->m_queue);
    if (FAILED(hr))
        return hr;
    *generator = made.Detach();
    return S_OK;
}

HRESULT CBaseEventGenerator::NonDelegatingQueryInterface(REFIID riid, void **object)
{
    // Only IMFMediaEventGenerator is answered here; every other interface id, IUnknown included,
    // goes to CUnknown.
    if (riid == IID_IMFMediaEventGenerator)
        return GetInterface(static_cast<IMFMediaEventGenerator *>(this), object);
    return CUnknown::NonDelegatingQueryInterface(riid, object);
}

HRESULT CBaseEventGenerator::GetEvent(DWORD flags, IMFMediaEvent **event)
{
    return m_queue->GetEvent(flags, event);
}

HRESULT CBaseEventGenerator::BeginGetEvent(IMFAsyncCallback *callback, IUnknown *state)
{
    return m_queue->BeginGetEvent(callback, state);
}

HRESULT CBaseEventGenerator::EndGetEvent(IMFAsyncResult *result, IMFMediaEvent **event)
{
    return m_queue->EndGetEvent(result, event);
}

HRESULT CBaseEventGenerator::QueueEvent(MediaEventType type, REFGUID extendedType, HRESULT status,
                                        const PROPVARIANT *value)
{
    return m_queue->QueueEventParamVar(type, extendedType, status, value);
}

HRESULT CBaseEventGenerator::QueueObjectEvent(MediaEventType type, HRESULT status, IUnknown *object)
{
    // Object events carry no extended type, hence GUID_NULL.
    return m_queue->QueueEventParamUnk(type, GUID_NULL, status, object);
}

HRESULT CBaseEventGenerator::Shutdown()
{
    return m_queue->Shutdown();
}
} // namespace nyx
