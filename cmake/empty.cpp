// Placeholder translation unit for libraries whose folders have no sources yet.
