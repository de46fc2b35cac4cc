// What the application window is made with.
export const productTitle: string = 'Sample Vantile application';
export const windowSize = { width: 800, height: 600 };

export function describeWindow(): string {
  return `${productTitle} (${windowSize.width}x${windowSize.height})`;
}
