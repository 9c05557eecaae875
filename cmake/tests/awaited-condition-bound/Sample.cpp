// The forms the source check lets through: the answer bound to a local first, and awaits in the
// statements an if or a loop guards rather than in their conditions.
QCoro::Task<int> sample(Asker& asker, bool ready) {
    const auto answer = co_await asker.ask();
    if (answer.ok()) co_return 1;
    if (ready) n = co_await asker.ask();
    if (verify(answer) && count(answer.items()) > 0) co_await asker.done();
    while (ready) ready = (co_await asker.more()).more;
    co_return 0;
}
