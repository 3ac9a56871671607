// The maker's addresses shown in the privacy note.
export const makerWebAddress = 'https://corvane.app';
export const supportAddress = 'support@corvane.app';
