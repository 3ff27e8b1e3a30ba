// SimulatedCaptureHost: the capture drivers' side of a host that has none, in process -
// the WFP driver's device "\\.\cvndwfp" (SimulatedWfpDevice) behind the process's
// DeviceIo, and a scripted service manager behind its ServiceManagerIo, in which starting
// the "cvndwfp" service brings the device up. Made, it is in place; destroyed, the
// system's doors are back. With `devicePresent` false the device appears only once its
// service has been started, as after a driver install. Tests make one per test; a
// simulated run makes one for the life of the process, before any driver is acquired.
#pragma once

#include <memory>

#include "standins/simdevices/win/FakeServiceManager.h"
#include "standins/simdevices/win/SimulatedDevices.h"
#include "standins/simdevices/win/SimulatedWfpDevice.h"

class SimulatedCaptureHost {
public:
    static constexpr const char* kWfpDevicePath = "\\\\.\\cvndwfp";

    explicit SimulatedCaptureHost(bool devicePresent = true);
    ~SimulatedCaptureHost();
    SimulatedCaptureHost(const SimulatedCaptureHost&) = delete;
    SimulatedCaptureHost& operator=(const SimulatedCaptureHost&) = delete;

    SimulatedDevices devices;
    std::shared_ptr<SimulatedWfpDevice> wfp = std::make_shared<SimulatedWfpDevice>();
    FakeServiceManager services;

private:
    DeviceIo* previousDevices_ = nullptr;
    ServiceManagerIo* previousServices_ = nullptr;
};
