#pragma once

// The C layer of the message queues: one call per driver operation, each filling a request
// record and running it in the driver of this process. Every queue is paired with a named
// auto-reset event ("FMQEv" + the queue's name) that wakes its readers; the creator holds it.
//
// Results are 0 or the driver's failure code (also left in the thread's last error), unless
// said otherwise. Names are wide texts; only their first 8 characters count.
//
// FMQEmulIoCtl runs one operation on a queue server (CFMQServerTask) over a connected TCP
// socket instead; FMQEmulSetSocket tells it which one.

#include "legacy/platform/Events.h"
#include "legacy/platform/FMQDriver.h"

extern "C" {

// The driver handle, 1. The first call prepares the layer; every call raises a use count.
unsigned IpcFMQInit();
// Lowers the use count raised by IpcFMQInit.
void IpcFMQCloseHandle();

// Creates a queue and returns its event handle, or all bits set when the event cannot be
// made or already exists (last error 183: the name belongs to a live queue). A queue of that
// name without a live event is replaced. When the queue itself cannot be made, the event
// handle comes back with the failure in the last error (0 after success).
HANDLE IpcFMQCreateQueue(unsigned handle, const wchar_t* name, unsigned capacity, unsigned messageSize,
                         unsigned discardThreshold);
// The queue's state by name, or by id (no key needed).
unsigned IpcFMQQueryQueueState(unsigned handle, const wchar_t* name, VREX::FMQ_QUEUE_STATE_T* out);
unsigned IpcFMQQueryQueueStateById(unsigned handle, unsigned id, VREX::FMQ_QUEUE_STATE_T* out);
// Deletes the queue.
unsigned IpcFMQCloseQueue(unsigned handle, unsigned id, unsigned key);
// Writes one message of at most 512 bytes (longer ones fail with 0x20000004); a null message
// writes an empty one.
unsigned IpcFMQWriteQueue(unsigned handle, unsigned id, const unsigned* message, unsigned length, unsigned key);
// Reads one message into buffer (at most `length` bytes of it).
unsigned IpcFMQReadQueue(unsigned handle, unsigned id, unsigned* buffer, unsigned length, unsigned key);
unsigned IpcFMQQueryVersion(unsigned handle, unsigned* version);

// Fills r: the name (up to 8 characters, zero-padded), id, key, user value and data. Returns
// r, or null for a null r or data longer than the 512-byte data field (r untouched).
VREX::FMQ_REQUEST_T* FMQBuildInputBuffer(VREX::FMQ_REQUEST_T* r, const wchar_t* name, unsigned id, const void* data,
                                         unsigned length, unsigned key, unsigned userValue);

// Runs one operation on the connected queue server: 1 when the server reported success, 0
// otherwise with the server's status (or the local reason) in the last error. inLength must be
// the size of the request record, and the data and output lengths at most 512.
int FMQEmulIoCtl(unsigned handle, unsigned code, VREX::FMQ_REQUEST_T* in, unsigned inLength, void* out,
                 unsigned outLength);
// Sets the connected socket FMQEmulIoCtl talks over (-1: none, the start) and returns the
// previous one. The caller keeps owning the socket; with the send delay switched off
// (TCP_NODELAY) an exchange is not held back by the acknowledgement of the one before.
int FMQEmulSetSocket(int socket);

}  // extern "C"
