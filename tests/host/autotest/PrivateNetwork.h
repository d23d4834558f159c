#pragma once

// Moves this process, and every program it starts afterwards, into a network namespace of its
// own whose only interface is a loopback that is up. A test there may bind fixed ports (POP3's
// 110, Sentamo's web-socket ports) without meeting the machine's own servers or other tests.
// Call it first thing in main, before any thread starts. Without root it makes a user namespace
// of its own where the system allows one, keeping the user's ids and rights; false when neither
// works.
bool enterPrivateNetwork();

// Whether enterPrivateNetwork succeeded in this process.
bool inPrivateNetwork();
