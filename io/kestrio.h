// The entry points of the USB printer library "Kestrio.dll", which the USB
// port loads at run time. The calling convention and every signature are
// declared here once, for the port that calls them and for any build of the
// library. Every argument and result is a 32-bit integer or a pointer.
#pragma once

#define KESTRIO_CALL __stdcall

extern "C" {

// Device handles: -1 means no such device (or no device opened).
typedef int KESTRIO_CALL KestrioOpenDevice(int index);
typedef int KESTRIO_CALL KestrioOpenDeviceByName(const char* typeName, int typeCharacter);
typedef int KESTRIO_CALL KestrioOpenDeviceByInternalID(int deviceId);
typedef int KESTRIO_CALL KestrioCloseDevice(int device);
// Bytes written, or taken into buffer.
typedef int KESTRIO_CALL KestrioUWrite(int device, int pipe, const void* data, int length);
typedef int KESTRIO_CALL KestrioURead(int device, int pipe, void* buffer, int size);
// Non-zero when status bytes were put into buffer; *count tells how many.
typedef int KESTRIO_CALL KestrioGetSpecStatus(int device, void* buffer, int size, int* count);
typedef int KESTRIO_CALL KestrioSendSpecCommand(int device, int command, const void* data,
                                                int length);
typedef int KESTRIO_CALL KestrioAbortPipes(int device);
typedef int KESTRIO_CALL KestrioGetDllVersion();
typedef int KESTRIO_CALL KestrioSetUSBTimeouts(int device, int which, int milliseconds);
// buffer: 100 bytes.
typedef int KESTRIO_CALL KestrioGetDriverVersion(int device, void* buffer);

} // extern "C"

// Size of the buffer GetDriverVersion fills.
const int KESTRIO_DRIVER_VERSION_SIZE = 100;
