// The form the source check refuses: an await in a loop's condition.
QCoro::Task<int> sample(Asker& asker) {
    int n = 0;
    while (!(co_await asker.more()).done) ++n;
    co_return n;
}
