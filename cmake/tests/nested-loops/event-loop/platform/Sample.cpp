// A wait that spins the event loop in the middle of the caller's step: the source check refuses it.
bool waitForAnswer(Asker& asker) {
    QEventLoop loop;
    QObject::connect(&asker, &Asker::answered, &loop, &QEventLoop::quit);
    loop.exec();
    return asker.answer();
}
