#include "standins/simdevices/win/SimulatedCaptureHost.h"

#include <string>

SimulatedCaptureHost::SimulatedCaptureHost(bool devicePresent) {
    devices.attach(kWfpDevicePath, wfp, devicePresent);
    devices.attach(kDivertDevicePath, divert, devicePresent);
    devices.attach(kFlowshimDevicePath, flowshim, false);
    services.setOnStart([this](const std::string& name) {
        if (name == "cvndwfp") devices.setPresent(kWfpDevicePath, true);
        if (name == "WinDivert1.2") devices.setPresent(kDivertDevicePath, true);
    });
    previousDevices_ = setDeviceIo(&devices);
    previousServices_ = setServiceManagerIo(&services);
    previousRawSockets_ = setRawSocketIo(flowshim.get());
}

SimulatedCaptureHost::~SimulatedCaptureHost() {
    setRawSocketIo(previousRawSockets_);
    setServiceManagerIo(previousServices_);
    setDeviceIo(previousDevices_);
}
