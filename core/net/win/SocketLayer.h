// Process-wide Winsock start-up and clean-up, and the global socket option word.
#pragma once

#include <winsock2.h>

#include <cstdint>

// Option bit of socketStartup(): probe the stack once with a throw-away stream socket.
constexpr int kSocketStartupProbe = 1;
// Global option bit: listening sockets are opened with SO_REUSEADDR.
constexpr uint32_t kSocketReuseAddress = 0x200;

// The first user starts Winsock (version 1.1) and returns WSAStartup's result; later
// users are only counted and get 0.
int socketStartup(int options);
// One user less; the last one cleans Winsock up.
void socketCleanup();
// Users currently counted.
int socketUsers();

// The service's socket-layer start-up, a step of its start-up before any service starts
// (flags as socketStartup's options; the service passes 1), and its teardown at
// shutdown. socketLayerStartup() is the same start-up with options 1 and reports
// WSAStartup's result.
void initSocketLayer(int flags);
int socketLayerStartup();
void shutdownSocketLayer();

// A new IPv4 socket of the type (SOCK_STREAM, SOCK_DGRAM) that no child process inherits,
// from its creation on; INVALID_SOCKET with the Winsock error kept on failure.
SOCKET openSocket(int type);
// Takes the next connection of a listening socket (of the type given) into a new socket
// that no child process inherits, from its creation on; waits for one like accept().
// The peer's address goes into `peer`. INVALID_SOCKET with the Winsock error kept on
// failure, also when another thread closes the listener meanwhile.
SOCKET acceptSocket(SOCKET listener, int type, sockaddr_in* peer);

uint32_t socketGlobalOptions();
void setSocketGlobalOptions(uint32_t options);
