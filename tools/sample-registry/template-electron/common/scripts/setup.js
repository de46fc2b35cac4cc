// The project's own first-time setup, which velm runs after installing its packages.
console.log('Project setup complete');
