#pragma once

// Descriptors are few next to what clients can ask for. The process may open as many as its
// hard limit allows, and the last kDescriptorHeadroom of them are kept from clients: a thread
// that starts (its event loop needs a descriptor, and cannot run without one), a file or a
// plug-in still finds one while clients hold all the others.
constexpr int kDescriptorHeadroom = 64;

// Raises the soft limit to the hard one: the usual 1,024 is below what the endpoints' bounded
// queues may hold at once. select() is used nowhere, so higher numbers are safe.
void raiseDescriptorLimit();

// True when a client's connection on descriptor `fd` is to be refused: descriptors are given
// lowest first, so one this high means nearly all are taken.
bool isInHeadroom(int fd);
