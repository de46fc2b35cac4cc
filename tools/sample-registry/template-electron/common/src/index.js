// The application's entry point.
console.log('Hello from the sample Vantile application');
