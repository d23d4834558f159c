#pragma once

// The library's receive time-out: how long it waits for a device at any one step before the
// call fails (OSTREL_ERR_NETWORK, or OSTREL_ERR_NOT_CONNECTED once the connection is given up).
// It bounds the connection, every answer, the rest of a message once its first bytes have
// come, a device that does not take what is sent, and a download's, upgrade's or file
// transfer's next data or report.
constexpr int kReceiveTimeoutMs = 5000;

// However steadily its pieces come, a message that has begun ends within this or the
// connection counts as lost: a device that drips an endless answer holds no caller longer.
// Twice the step above, and a device query's own time-out.
constexpr int kMessageTimeoutMs = 10000;

// Leaving a device (stopping a handle, logging out) waits less: nothing is lost when the
// device does not confirm.
constexpr int kStopTimeoutMs = 2000;
constexpr int kLogoutTimeoutMs = 1000;
