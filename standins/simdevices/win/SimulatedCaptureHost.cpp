#include "standins/simdevices/win/SimulatedCaptureHost.h"

#include <string>

SimulatedCaptureHost::SimulatedCaptureHost(bool devicePresent) {
    devices.attach(kWfpDevicePath, wfp, devicePresent);
    devices.attach(kDivertDevicePath, divert, devicePresent);
    services.setOnStart([this](const std::string& name) {
        if (name == "cvndwfp") devices.setPresent(kWfpDevicePath, true);
        if (name == "WinDivert1.2") devices.setPresent(kDivertDevicePath, true);
    });
    previousDevices_ = setDeviceIo(&devices);
    previousServices_ = setServiceManagerIo(&services);
}

SimulatedCaptureHost::~SimulatedCaptureHost() {
    setServiceManagerIo(previousServices_);
    setDeviceIo(previousDevices_);
}
