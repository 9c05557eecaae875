// The form the source check refuses: an await deeper inside an if's condition, after nested calls
// and inside a call of its own.
QCoro::Task<int> sample(Asker& asker, const Limits& limits) {
    if (limits.enabled(limits.first()) && std::max(1, (co_await asker.ask()).count) > 2) co_return 1;
    co_return 0;
}
