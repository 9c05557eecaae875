var somethingElse = { init: function () { return "{}"; } };
