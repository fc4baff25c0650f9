// Devices chosen by a test: interfaces of classes with their port values and IEEE 1284 IDs,
// a status answer (or an error) for the status request, and the requests each device saw.
// A device can be unplugged and plugged in again while a monitor polls it: a connection
// opened before the unplugging fails every request with the device's removal error, as a
// handle to a removed device does. The ID requests can be held (a printer that hangs over
// them) until the test lets them go. All of it is safe from the test and monitor threads.
#pragma once

#include <windows.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/IDeviceAccess.h"

namespace Kelvo
{
class FakeDeviceAccess final : public IDeviceAccess
{
  public:
    struct Device
    {
        GUID interfaceClass = {};
        std::wstring path;
        std::optional<DWORD> portNumber;
        std::optional<std::wstring> baseName;
        bool present = true;
        bool opens = true;
        // Answers of the two ID requests; nullopt fails the request (ERROR_INVALID_FUNCTION).
        std::optional<std::vector<BYTE>> usbId;
        std::optional<std::vector<BYTE>> parallelId;
        // The status request: the answer, or the error when status is nullopt.
        std::optional<std::vector<BYTE>> status = std::vector<BYTE>{};
        DWORD statusError = ERROR_INVALID_FUNCTION;
        DWORD removedError = ERROR_DEVICE_NOT_CONNECTED;
    };
    struct Request
    {
        std::wstring path;
        DWORD code;
        std::vector<BYTE> input;
        DWORD outputSize;
    };

    // Adds a device; its index names it in later calls.
    size_t Add(Device device)
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_devices.push_back(std::make_shared<State>(State{std::move(device), 0}));
        return m_devices.size() - 1;
    }
    // Changes a device under the lock (unplugging: present = false).
    template <typename F> void Change(size_t index, F change)
    {
        std::lock_guard<std::mutex> guard(m_lock);
        State& state = *m_devices.at(index);
        const bool wasPresent = state.device.present;
        change(state.device);
        if (wasPresent && !state.device.present)
            ++state.generation; // connections opened before fail from now on
    }
    // While held, every ID request waits (at most 60 s) until the test lets them go.
    void HoldIdRequests(bool hold)
    {
        {
            std::lock_guard<std::mutex> guard(m_lock);
            m_holdIds = hold;
        }
        m_changed.notify_all();
    }
    // Waits at most timeoutMs until count ID requests are being held.
    [[nodiscard]] bool WaitForHeldIdRequests(int count, DWORD timeoutMs)
    {
        std::unique_lock<std::mutex> lock(m_lock);
        return m_changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return m_heldIds >= count; });
    }
    [[nodiscard]] std::vector<Request> Requests() const
    {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_requests;
    }
    [[nodiscard]] int OpenConnections() const
    {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_openConnections;
    }
    [[nodiscard]] int Registrations() const
    {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_registrations;
    }
    // Waits at most timeoutMs until count registrations are open; true when they are.
    [[nodiscard]] bool WaitForRegistrations(int count, DWORD timeoutMs)
    {
        std::unique_lock<std::mutex> lock(m_lock);
        return m_changed.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                                  [&] { return m_registrations == count; });
    }
    // Waits at most timeoutMs until count requests were made; true when they were.
    [[nodiscard]] bool WaitForRequests(size_t count, DWORD timeoutMs)
    {
        std::unique_lock<std::mutex> lock(m_lock);
        return m_changed.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                                  [&] { return m_requests.size() >= count; });
    }

    bool ListInterfaces(const GUID& interfaceClass, bool withPorts,
                        std::vector<DeviceInterfaceEntry>& entries) noexcept override
    {
        std::lock_guard<std::mutex> guard(m_lock);
        entries.clear();
        for (const auto& state : m_devices)
        {
            const Device& d = state->device;
            if (!d.present || !IsEqualGUID(d.interfaceClass, interfaceClass))
                continue;
            DeviceInterfaceEntry entry;
            entry.path = d.path;
            if (withPorts)
            {
                entry.portNumber = d.portNumber;
                entry.baseName = d.baseName;
            }
            entries.push_back(std::move(entry));
        }
        return true;
    }

    std::unique_ptr<IDeviceConnection> Open(const std::wstring& path) noexcept override
    {
        std::lock_guard<std::mutex> guard(m_lock);
        for (const auto& state : m_devices)
        {
            if (state->device.present && state->device.opens && state->device.path == path)
            {
                ++m_openConnections;
                return std::make_unique<Connection>(*this, state, state->generation);
            }
        }
        return nullptr;
    }

    std::unique_ptr<IDeviceNotification> RegisterNotification(const GUID&) noexcept override
    {
        {
            std::lock_guard<std::mutex> guard(m_lock);
            ++m_registrations;
        }
        m_changed.notify_all();
        return std::make_unique<Registration>(*this);
    }

  private:
    struct State
    {
        Device device;
        int generation;
    };

    class Connection final : public IDeviceConnection
    {
      public:
        Connection(FakeDeviceAccess& owner, std::shared_ptr<State> state, int generation)
            : m_owner(owner), m_state(std::move(state)), m_generation(generation)
        {
        }
        ~Connection() override
        {
            std::lock_guard<std::mutex> guard(m_owner.m_lock);
            --m_owner.m_openConnections;
        }
        bool Control(DWORD code, const void* input, DWORD inputSize, void* output, DWORD outputSize,
                     DWORD& returned, DWORD& error) noexcept override
        {
            if (code == 0x220034 || code == 0x16000C)
            {
                std::unique_lock<std::mutex> lock(m_owner.m_lock);
                if (m_owner.m_holdIds)
                {
                    ++m_owner.m_heldIds;
                    m_owner.m_changed.notify_all();
                    (void)m_owner.m_changed.wait_for(lock, std::chrono::seconds(60), [&] { return !m_owner.m_holdIds; });
                    --m_owner.m_heldIds;
                }
            }
            const bool answered = Answer(code, input, inputSize, output, outputSize, returned, error);
            m_owner.m_changed.notify_all();
            return answered;
        }

      private:
        bool Answer(DWORD code, const void* input, DWORD inputSize, void* output, DWORD outputSize,
                    DWORD& returned, DWORD& error) noexcept
        {
            std::lock_guard<std::mutex> guard(m_owner.m_lock);
            returned = 0;
            const Device& d = m_state->device;
            const BYTE* in = static_cast<const BYTE*>(input);
            m_owner.m_requests.push_back({d.path, code, std::vector<BYTE>(in, in + (in ? inputSize : 0)), outputSize});
            if (!d.present || m_generation != m_state->generation)
            {
                error = d.removedError;
                return false;
            }
            const std::optional<std::vector<BYTE>>* answer = &d.status;
            DWORD failure = d.statusError;
            if (code == 0x220034)
                answer = &d.usbId, failure = ERROR_INVALID_FUNCTION;
            else if (code == 0x16000C)
                answer = &d.parallelId, failure = ERROR_INVALID_FUNCTION;
            if (!*answer)
            {
                error = failure;
                return false;
            }
            const size_t n = std::min<size_t>((*answer)->size(), outputSize);
            if (n)
                std::memcpy(output, (*answer)->data(), n);
            returned = static_cast<DWORD>(n);
            error = ERROR_SUCCESS;
            return true;
        }

        FakeDeviceAccess& m_owner;
        std::shared_ptr<State> m_state;
        int m_generation;
    };

    class Registration final : public IDeviceNotification
    {
      public:
        explicit Registration(FakeDeviceAccess& owner) : m_owner(owner) {}
        ~Registration() override
        {
            {
                std::lock_guard<std::mutex> guard(m_owner.m_lock);
                --m_owner.m_registrations;
            }
            m_owner.m_changed.notify_all();
        }

      private:
        FakeDeviceAccess& m_owner;
    };

    mutable std::mutex m_lock;
    std::condition_variable m_changed;
    std::vector<std::shared_ptr<State>> m_devices;
    std::vector<Request> m_requests;
    int m_openConnections = 0;
    int m_registrations = 0;
    bool m_holdIds = false;
    int m_heldIds = 0;
};
} // namespace Kelvo
