/*
 * Declares the IRewindServer COM object, which answers queries and changes about drives, storages
 * and streams while holding one shared ArchiveEngine. Instances are built only through create,
 * since the constructor is private. The free helpers move names between fixed WCHAR fields, BSTRs
 * and u16strings, and fill stream heads from stored rows.
 */
#pragma once
// The archive server object handed out by CoCreateInstance(CLSID_RewindServer).

#include "archive/irewindserver.h"
#include "archiveengine.h"
#include "com/comobject.h"

#include <chrono>
#include <memory>

namespace nyx::archive {
class RewindServer : public nyx::com::ComObject<IRewindServer>
{
public:
    // The only way to build one, as the constructor is private; the interface named by riid comes
    // back in object.
    static HRESULT create(REFIID riid, void **object);

    HRESULT IsReady() override;
    HRESULT GetMemoryStatus(CRewindMemoryStatus *status) override;
    HRESULT GetMinimumStorageSize(ArchiveMinimumSizeRecord *record) override;
    HRESULT GetDriveMask(ULONGLONG *mask) override;
    HRESULT GetDriveInfo(int drive, LONGLONG *size, LONGLONG *freeSize, LONGLONG *usedSize,
                         BSTR *name) override;
    HRESULT GetStoragePart(GUID storageId, int drive, LONGLONG *size, BSTR *driveName) override;
    HRESULT GetStorageCount(DWORD *count) override;
    HRESULT GetStorages(ArchiveStorageRecord *storages, DWORD capacity, DWORD *count) override;
    HRESULT CreateStorage(CreateStorageBlock *block, IUnknown **created) override;
    HRESULT DeleteStorage(GUID storageId) override;
    HRESULT GetStorageStats(GUID storageId, CRewindStorageStats *stats) override;
    // See storageHeldBytes.
    HRESULT heldBytes(const GUID &storageId, ULONGLONG *bytes);
    HRESULT GetStreamCount(GUID storageId, DWORD *count) override;
    HRESULT GetStreams(GUID storageId, ArchiveStreamHead *streams, DWORD capacity, DWORD *count) override;
    HRESULT CreateStream(ArchiveStreamRecord *record, IUnknown **created) override;
    HRESULT OpenStream(GUID streamId, IArchiveStream **stream) override;
    HRESULT DeleteStream(GUID streamId) override;
    HRESULT GetStreamInfo(GUID streamId, ArchiveStreamInfo *info) override;
    HRESULT CreateWriter(GUID streamId, IArchiveWriter **writer) override;
    HRESULT CreateReader(IUnknown **reader) override;

private:
    explicit RewindServer(std::shared_ptr<ArchiveEngine> engine);

    // Shared ownership: the engine stays alive while any other holder keeps it, even after this
    // server goes.
    std::shared_ptr<ArchiveEngine> m_engine;
    // A steady_clock point, so changes to the wall clock do not move it.
    std::chrono::steady_clock::time_point m_readyAt;
};

// Copies a zero-terminated name of at most 255 units out of a 256-unit field.
HRESULT nameFromField(const WCHAR *field, std::u16string *name);
// The counterpart of nameFromField, writing into the same 256-unit field layout.
void nameToField(const std::u16string &name, WCHAR *field);
// A BSTR name: not null, 1 to 255 units.
HRESULT nameFromBstr(BSTR text, std::u16string *name);
// Builds a stream head from the stream's row together with the row of the storage it belongs to.
void fillHead(const StreamRow &row, const StorageRow &storage, ArchiveStreamHead *head);
} // namespace nyx::archive
