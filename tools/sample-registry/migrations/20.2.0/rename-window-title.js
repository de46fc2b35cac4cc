// Template 20.2.0 names the window's title after the product: every
// `windowTitle` identifier becomes `productTitle`.
module.exports = function renameWindowTitle(file, api) {
  const j = api.jscodeshift;
  return j(file.source)
    .find(j.Identifier, { name: 'windowTitle' })
    .forEach((found) => {
      found.node.name = 'productTitle';
    })
    .toSource();
};
