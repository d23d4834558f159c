#pragma once

#include <functional>
#include <memory>

// Asks the device without keeping the GUI thread waiting: `query` runs on a thread of the
// application's pool, `answered` then runs on the application's (GUI) thread with its result,
// also when whoever asked has gone meanwhile (guard with a QPointer).
void runAwayFromGui(std::function<std::function<void()>()> job);

template <typename Result>
void askDevice(std::function<Result()> query, std::function<void(const Result&)> answered)
{
    runAwayFromGui([query = std::move(query), answered = std::move(answered)] {
        auto result = std::make_shared<Result>(query());
        return std::function<void()>([answered, result] { answered(*result); });
    });
}
