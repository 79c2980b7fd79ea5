// The C library's socket calls behind names of our own, for winsock.cpp:
// that file implements the Winsock names (socket, connect, send, ...) as C++
// functions and must not see the C library's declarations of the same names.
// Only plain types cross this header. Addresses and ports are in network byte
// order; results follow the C library (-1 and errno on failure).
#pragma once

#include <stddef.h>
#include <stdint.h>

enum : uint32_t { NATIVE_MAX_ADDRESSES = 8 };

// A TCP (or other) socket of the given Winsock family and type, close-on-exec.
int native_socket(int family, int type, int protocol);
// Connects to an IPv4 address.
int native_connect_ipv4(int fd, uint16_t port_be, uint32_t address_be);
// Sends all of `len` bytes unless an error stops it; never raises SIGPIPE.
// Returns the bytes sent, or -1 when nothing could be sent.
long native_send(int fd, const void* buf, size_t len, int flags);
int native_close(int fd);
int native_gethostname(char* name, size_t size);
// IPv4 addresses of `name` (at most `max`), its canonical name into
// `canonical`. Returns the count, 0 when the name does not resolve.
size_t native_resolve_ipv4(const char* name, uint32_t* addresses_be, size_t max, char* canonical,
                           size_t canonical_size);
