#pragma once

namespace tembrix {

// The stage of the one outgoing send.
enum class SendSessionStatus { preparing, uploading, completed, failed, cancelled };

} // namespace tembrix
