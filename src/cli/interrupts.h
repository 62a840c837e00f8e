#pragma once

#include <functional>
#include <memory>

class QSocketNotifier;

namespace tembrix::cli {

// Where Ctrl-C comes from. A running command watches it; a test presses it.
class Interrupts
{
public:
    virtual ~Interrupts() = default;

    // `onInterrupt` runs on the event loop, once per interrupt, until unwatch().
    virtual void watch(std::function<void()> onInterrupt) { m_onInterrupt = std::move(onInterrupt); }
    virtual void unwatch() { m_onInterrupt = nullptr; }
    // One interrupt, as SIGINT brings it.
    void press()
    {
        if (m_onInterrupt)
            m_onInterrupt();
    }

private:
    std::function<void()> m_onInterrupt;
};

// SIGINT and SIGTERM while a command watches: the handler only writes to a pipe that the event
// loop reads. Outside a watch both keep their default action.
class SignalInterrupts final : public Interrupts
{
public:
    SignalInterrupts();
    ~SignalInterrupts() override;
    SignalInterrupts(const SignalInterrupts &) = delete;
    SignalInterrupts &operator=(const SignalInterrupts &) = delete;

    void watch(std::function<void()> onInterrupt) override;
    void unwatch() override;

private:
    std::unique_ptr<QSocketNotifier> m_notifier;
};

} // namespace tembrix::cli
