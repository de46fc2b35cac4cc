// The sample's development environment, as the kit's current build tools
// run it: plain lines for the developer, the application bundle in
// dist/dev/app.js rebuilt when src/ changes, and the hoist (at 127.0.0.1 on
// the port velm passes in VTL_VELM_PORT) told of check-ins and compile
// failures. Ctrl+C ends it.
require('@vantile/build-tools/lib/development')
  .run({ tagged: false })
  .catch((error) => {
    console.error(error.stack);
    process.exit(1);
  });
