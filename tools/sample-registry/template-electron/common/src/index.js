// The application's entry point.
const { windowOptions } = require('@vantile/ui');

const options = windowOptions({ title: 'Sample Vantile application' });
console.log(`Hello from the sample Vantile application (${options.width}x${options.height})`);
