// One login attempt as the authentication sees it.
#pragma once

#include <cstdint>

#include "core/text/RcString.h"

struct LoginAttempt {
    uint32_t address = 0;        // network order; 0 when there is none
    char addressText[16] = {};
    RcString hostName;           // filled by a reverse look-up when needed
    uint8_t mac[6] = {};         // filled when needed
    RcString login;
    RcString password;
    RcString service;
    RcString* tokenOut = nullptr;
    bool triedPassword = false;
    bool namedNoUser = false;
};
