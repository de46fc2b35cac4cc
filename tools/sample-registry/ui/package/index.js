// The options an application window is created with, from the product's
// title and size; the kit's defaults fill in the rest.
function windowOptions({ title, width = 800, height = 600 } = {}) {
  return {
    title: title || 'Vantile application',
    width,
    height,
    minWidth: Math.min(width, 400),
    minHeight: Math.min(height, 300),
    backgroundColor: '#1e1e2e',
    show: false,
  };
}

module.exports = { windowOptions };
