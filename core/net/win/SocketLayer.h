// Process-wide Winsock start-up and clean-up, and the global socket option word.
#pragma once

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

// The service's socket-layer start-up, called once by the service body before any service
// starts (flags as socketStartup's options; the service passes 1), and its teardown at
// shutdown. socketLayerStartup() is the same start-up with options 1 and reports
// WSAStartup's result.
void initSocketLayer(int flags);
int socketLayerStartup();
void shutdownSocketLayer();

uint32_t socketGlobalOptions();
void setSocketGlobalOptions(uint32_t options);
