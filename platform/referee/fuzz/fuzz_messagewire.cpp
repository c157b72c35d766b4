// The bytes of the referee link's TCP transport as a peer may send them, read the way the transport
// and the desk read them: split into reads of any size, frames taken off the front of the buffer, each
// payload decoded as an answer and as a request. Nothing may read out of bounds or overflow; a
// payload that decodes encodes back to the same bytes, a frame around it gives it back whole, and a
// stream called broken starts with a header that is not one of ours or announces more than 16 MB.

#include "messagewire.h"

#include <QByteArray>
#include <cstdint>

using namespace nyx::referee::wire;

namespace {
void check(const QByteArray &payload)
{
    Answer answer;
    if (decodeAnswer(payload, &answer) && encodeAnswer(answer) != payload)
        __builtin_trap();
    Request request;
    if (decodeRequest(payload, &request) && encodeRequest(request) != payload)
        __builtin_trap();
    QByteArray again = frame(payload);
    QByteArray back;
    if (takeFrame(again, &back) != 1 || back != payload || !again.isEmpty())
        __builtin_trap();
}
} // namespace

// Input: a byte giving the size of each read (1 to 256), then the stream.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    const int step = data[0] + 1;
    const QByteArray stream(reinterpret_cast<const char *>(data + 1), int(size - 1));
    QByteArray buffer;
    for (int at = 0; at < stream.size(); at += step) {
        buffer.append(stream.mid(at, step));
        for (;;) {
            QByteArray payload;
            const int taken = takeFrame(buffer, &payload);
            if (taken < 0) {
                quint32 length = 0;
                if (buffer.size() < kHeaderSize || readHeader(buffer.constData(), &length))
                    __builtin_trap();
                return 0;
            }
            if (taken == 0)
                break;
            if (payload.size() > int(kMaxPayload))
                __builtin_trap();
            check(payload);
        }
    }
    // What is left waits for more bytes: less than a header, or less than the frame it announces.
    quint32 length = 0;
    if (buffer.size() >= kHeaderSize &&
        (!readHeader(buffer.constData(), &length) || quint32(buffer.size()) >= kHeaderSize + length))
        __builtin_trap();
    return 0;
}
