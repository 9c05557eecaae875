// Running pending events from inside a step: the source check refuses it.
void keepPainting(const Job& job) {
    while (!job.done()) QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
}
