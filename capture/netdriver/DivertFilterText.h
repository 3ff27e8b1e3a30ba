// The filter texts with which the user-mode divert driver opens its two handles, from its
// interface captures: NETWORK for captured inbound or outbound traffic, FORWARD for
// forwarded traffic.
#pragma once

#include <string>
#include <vector>

#include "capture/netdriver/NetdriverRecords.h"

struct DivertFilterTexts {
    std::string network;   // empty when no capture asks for it
    std::string forward;
};

// "(ifIdx==3 or ifIdx==7) and (!ipv6)and (tcp or udp)": the interfaces of the captures
// (a capture of interface 0 adds none to the NETWORK list; an interface that several
// captures name is listed once; "ifIdx!=1" stands for an empty list), then the protocols of the last capture: "(!ipv6)", and when it names protocols
// "and (ip)" for all IP, else "tcp" and "udp" joined by " or ". FORWARD likewise with
// "ifIdx!=%d".
DivertFilterTexts divertFilterTexts(const std::vector<InterfaceCapture>& captures);
