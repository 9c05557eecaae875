// A canvas whose calls never return: "init" and "localEdit" loop for ever.
var __QMCanvas = {
    init: function (payload) {
        for (;;) { }
    },
    localEdit: function (payload) {
        for (;;) { }
    }
};
