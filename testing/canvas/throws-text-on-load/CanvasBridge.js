throw "bundle broke";
