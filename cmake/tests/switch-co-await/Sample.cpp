// The form the source check refuses, spread over lines as an editor may leave it.
// clang-format off
QCoro::Task<int> sample(Asker& asker) {
    switch (
        co_await asker.ask()) {
    case 0: co_return 1;
    default: co_return 0;
    }
}
// clang-format on
