// Kept for projects made before 20.1.0; template 20.2.0 no longer needs it.
module.exports = {};
