#pragma once

namespace tembrix {

class ServiceContainer;

// Runs once when the application root goes away: stops the receive server when one was
// started (not waited for).
// Best effort: never raises.
void shutdown(ServiceContainer &container);

} // namespace tembrix
