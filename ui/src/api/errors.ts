/** The text shown after a failure's prefix: an error object's message, else the value as text. */
export function errorText(error: unknown): string {
  if (error instanceof Error) {
    return error.message;
  }
  return String(error);
}
