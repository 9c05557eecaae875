// The form the source check refuses: an await as an if's whole condition, spread over lines as an
// editor may leave it.
// clang-format off
QCoro::Task<int> sample(Asker& asker) {
    if (
        co_await asker.ask()) co_return 1;
    co_return 0;
}
// clang-format on
