// SimulatedCaptureHost: the capture drivers' side of a host that has none, in process -
// the WFP driver's device "\\.\cvndwfp" (SimulatedWfpDevice) and the packet-divert
// driver's "\\.\WinDivert1.2" (SimulatedDivertDevice) behind the process's DeviceIo, and
// a scripted service manager behind its ServiceManagerIo, in which starting the "cvndwfp"
// or "WinDivert1.2" service brings its device up. Made, it is in place; destroyed, the
// system's doors are back. With `devicePresent` false the drivers' devices appear only
// once their service has been started, as after a driver install. The old capture device
// "\\.\Flowshim" (SimulatedFlowshimDevice) is attached absent (it has no service here):
// a test that wants it sets it present; its raw socket is in place as the process's
// RawSocketIo. Tests make one per test; a simulated run makes one for the life of the
// process, before any driver is acquired.
#pragma once

#include <memory>

#include "standins/simdevices/win/FakeServiceManager.h"
#include "standins/simdevices/win/SimulatedDivertDevice.h"
#include "standins/simdevices/win/SimulatedFlowshimDevice.h"
#include "standins/simdevices/win/SimulatedDevices.h"
#include "standins/simdevices/win/SimulatedWfpDevice.h"

class SimulatedCaptureHost {
public:
    static constexpr const char* kWfpDevicePath = "\\\\.\\cvndwfp";
    static constexpr const char* kDivertDevicePath = "\\\\.\\WinDivert1.2";
    static constexpr const char* kFlowshimDevicePath = "\\\\.\\Flowshim";

    explicit SimulatedCaptureHost(bool devicePresent = true);
    ~SimulatedCaptureHost();
    SimulatedCaptureHost(const SimulatedCaptureHost&) = delete;
    SimulatedCaptureHost& operator=(const SimulatedCaptureHost&) = delete;

    SimulatedDevices devices;
    std::shared_ptr<SimulatedWfpDevice> wfp = std::make_shared<SimulatedWfpDevice>();
    std::shared_ptr<SimulatedDivertDevice> divert = std::make_shared<SimulatedDivertDevice>();
    std::shared_ptr<SimulatedFlowshimDevice> flowshim = std::make_shared<SimulatedFlowshimDevice>();
    FakeServiceManager services;

private:
    DeviceIo* previousDevices_ = nullptr;
    ServiceManagerIo* previousServices_ = nullptr;
    RawSocketIo* previousRawSockets_ = nullptr;
};
