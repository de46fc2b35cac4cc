// What the application window is made with.
export const windowTitle: string = 'Sample Vantile application';
export const windowSize = { width: 800, height: 600 };

export function describeWindow(): string {
  return `${windowTitle} (${windowSize.width}x${windowSize.height})`;
}
