// A script whose loading never ends.
for (;;) { }
