throw new Error("bundle broke");
